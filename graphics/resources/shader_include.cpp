// CShaderInclude: shader files read through the system file callbacks.

#include "graphics/resources/shader_include.h"

#include <new>
#include <string>

#include "core/io/file_io_callbacks.h"
#include "core/system/ansi_text.h"
#include "files/file/file_callbacks.h"
#include "platform/os/file.h"

namespace {

// Supplies shader files to callers of the ID3DXInclude interface. Open checks the name, widens it,
// reads the whole file through the Win32 read callbacks and hands out a heap buffer that the
// caller must give back through Close. The object keeps nothing between the two calls. The name
// limit includes the terminating zero, so 255 wide characters is the longest name accepted.
constexpr std::size_t kMaxNameChars = 256;

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Names come from shader sources, which may come from a game's files: they
// stay below the working folder.
bool IsSafeRelativeName(const char* name) {
    if (IsSeparator(name[0]))
        return false;
    if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':')
        return false;
    const char* component = name;
    for (const char* p = name;; ++p) {
        if (*p == '\0' || IsSeparator(*p)) {
            // Only a component of exactly two dots is refused: "a/../b" fails at its second
            // separator, while "fog..v2" passes.
            if (p - component == 2 && component[0] == '.' && component[1] == '.')
                return false;
            if (*p == '\0')
                return true;
            component = p + 1;
        }
    }
}

} // namespace

HRESULT CShaderInclude::Open(std::uint32_t, const char* fileName, const void*, const void** data,
                             std::uint32_t* bytes) {
    if (fileName == nullptr || data == nullptr || bytes == nullptr)
        return E_POINTER;
    if (!IsSafeRelativeName(fileName))
        return E_INVALIDARG;
    const std::u16string wideName = AnsiToWideString(fileName);
    if (wideName.size() + 1 > kMaxNameChars)
        return E_INVALIDARG;

    FileIoCallbacks io{};
    if (!GetWin32ReadCallbacks(&io))
        return E_FAIL;
    void* file = io.Open(wideName.c_str(), platform::os::kGenericRead, platform::os::kFileShareRead,
                         platform::os::kOpenExisting);
    if (file == nullptr)
        return E_INVALIDARG;
    std::uint64_t size = 0;
    if (!io.SizeOrFlush(file, &size)) {
        io.Close(file);
        return E_FAIL;
    }
    if (size > kMaxFileSize) {
        io.Close(file);
        return E_OUTOFMEMORY;
    }
    // Whole 8-byte words, so the code can be read as tokens in place.
    const std::size_t words = static_cast<std::size_t>((size + 7) / 8);
    // The trailing () zeroes the words: a 13-byte file gets two, and the last 3 bytes stay zero.
    // An empty file still gets one word, so the caller receives a real pointer that Close accepts.
    std::uint64_t* buffer = new (std::nothrow) std::uint64_t[words == 0 ? 1 : words]();
    if (buffer == nullptr) {
        io.Close(file);
        return E_OUTOFMEMORY;
    }
    // The cast loses nothing, as the size was checked against kMaxFileSize above.
    const std::uint32_t wanted = static_cast<std::uint32_t>(size);
    std::uint32_t done = 0;
    const bool read = wanted == 0 || io.Transfer(file, buffer, wanted, &done, nullptr);
    io.Close(file);
    if (!read || done != wanted) {
        delete[] buffer;
        return E_FAIL;
    }
    *data = buffer;
    *bytes = wanted;
    return S_OK;
}

HRESULT CShaderInclude::Close(const void* data) {
    if (data == nullptr)
        return E_POINTER;
    // The element type must stay the same as in Open's new[].
    delete[] static_cast<const std::uint64_t*>(data);
    return S_OK;
}
