/*
 * Finds exported functions by name or ordinal, either through the platform's module layer or by
 * reading the export table of a 64-bit PE image in memory, and manages the Winsock library's
 * lifetime. A lookup goes from FindPeHeader to the export directory, then to an index into the
 * function table and from there to an address or a forwarder, which starts a new lookup in another
 * module. The Winsock class loads the library, starts it and fills its function table; Unload
 * undoes this in reverse and also serves the destructor and a repeated Load.
 */
#include "core/system/library.h"

#include <cstring>
#include <string>

#include "core/system/ansi_text.h"

namespace {

std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr std::uint16_t kDosSignature = 0x5A4D;
constexpr std::uint32_t kPeSignature = 0x4550;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;

// Offsets in the PE header (signature, file header, optional header).
constexpr std::size_t kOptionalHeader = 24;
constexpr std::size_t kSizeOfImage = kOptionalHeader + 56;
constexpr std::size_t kNumberOfRvaAndSizes = kOptionalHeader + 108;
constexpr std::size_t kExportDirectoryEntry = kOptionalHeader + 112;
constexpr std::size_t kExportDirectorySize = 40;
// The PE header up to the end of the export directory's entry, and the page
// that holds an image's headers.
constexpr std::uint64_t kPeHeaderBytes = kExportDirectoryEntry + 8;
constexpr std::uint64_t kHeaderPage = 4096;

// Forwarders may lead on to further forwarders; a cycle must end.
constexpr int kMaxForwarderDepth = 16;

// A name with its top bit set is no pointer but carries an ordinal in its low 16 bits:
// 0x8000000000000005 asks for ordinal 5. User-space addresses on x64 have that bit clear.
bool IsOrdinal(const char* name) {
    return (reinterpret_cast<std::uint64_t>(name) >> 63) != 0;
}

// The range [offset, offset + size) lies inside the image.
bool Inside(std::uint64_t offset, std::uint64_t size, std::uint64_t imageSize) {
    // Compares without forming offset + size, which could wrap. The first test keeps the
    // subtraction from going below zero: with an image of 100 bytes, offset 90 and size 20, 20 >
    // 10 refuses.
    return offset <= imageSize && size <= imageSize - offset;
}

FARPROC Lookup(const void* module, const char* name, int depth) {
    if (!module || !name)
        return nullptr;
    // Module handles are answered by the platform layer, by name only. Anything else is taken to
    // be the base address of a mapped image, whose headers are parsed below.
    if (platform::module::IsModuleHandle(module)) {
        if (IsOrdinal(name))
            return nullptr;
        return platform::module::GetProcAddress(static_cast<HMODULE>(const_cast<void*>(module)), name);
    }
    const std::uint8_t* pe = FindPeHeader(module);
    if (!pe)
        return nullptr;
    const auto* base = static_cast<const std::uint8_t*>(module);
    const std::uint32_t imageSize = U32(pe + kSizeOfImage);
    // Every offset below is checked against the image's own size, so that a
    // damaged table cannot lead the lookup outside it.
    if (!Inside(static_cast<std::uint64_t>(pe - base), kExportDirectoryEntry + 8, imageSize) ||
        U32(pe + kNumberOfRvaAndSizes) < 1)
        return nullptr;
    const std::uint32_t dirRva = U32(pe + kExportDirectoryEntry);
    const std::uint32_t dirSize = U32(pe + kExportDirectoryEntry + 4);
    // Two checks, because the fixed 40-byte header must be readable even if the stated size is
    // smaller, while the stated size sets the forwarder range used further down.
    if (dirSize == 0 || !Inside(dirRva, dirSize, imageSize) || !Inside(dirRva, kExportDirectorySize, imageSize))
        return nullptr;
    const std::uint8_t* dir = base + dirRva;
    const std::uint32_t ordinalBase = U32(dir + 16);
    const std::uint32_t functionCount = U32(dir + 20);
    const std::uint32_t nameCount = U32(dir + 24);
    const std::uint32_t functionsRva = U32(dir + 28);
    const std::uint32_t namesRva = U32(dir + 32);
    const std::uint32_t ordinalsRva = U32(dir + 36);
    // The product is formed in 64 bits; a count of 0x40000000 times 4 would be 0 in 32 bits and
    // pass the check.
    if (!Inside(functionsRva, std::uint64_t{functionCount} * 4, imageSize))
        return nullptr;

    std::uint64_t index = 0;
    if (IsOrdinal(name)) {
        const std::uint32_t ordinal = static_cast<std::uint16_t>(reinterpret_cast<std::uint64_t>(name));
        // Ordinals start at the table's base: with base 5, ordinal 7 is index 2. A smaller ordinal
        // would wrap round in the subtraction.
        if (ordinal < ordinalBase)
            return nullptr;
        index = ordinal - ordinalBase;
    } else {
        if (!Inside(namesRva, std::uint64_t{nameCount} * 4, imageSize) ||
            !Inside(ordinalsRva, std::uint64_t{nameCount} * 2, imageSize))
            return nullptr;
        const std::size_t wantedLength = std::strlen(name);
        bool found = false;
        // A linear scan, so the name table need not be sorted; the first match wins, and an entry
        // that lies outside the image is passed over.
        for (std::uint32_t i = 0; i < nameCount && !found; ++i) {
            const std::uint32_t nameRva = U32(base + namesRva + 4 * std::uint64_t{i});
            // The name and its terminator must lie inside the image.
            if (!Inside(nameRva, wantedLength + 1, imageSize))
                continue;
            const std::uint8_t* candidate = base + nameRva;
            if (std::memcmp(candidate, name, wantedLength) == 0 && candidate[wantedLength] == 0) {
                // The ordinal table holds the index into the function table directly, so the
                // ordinal base is not subtracted here.
                index = U16(base + ordinalsRva + 2 * std::uint64_t{i});
                found = true;
            }
        }
        if (!found)
            return nullptr;
    }
    // Covers both routes: an ordinal beyond the table and a damaged entry in the ordinal table.
    if (index >= functionCount)
        return nullptr;
    const std::uint32_t rva = U32(base + functionsRva + 4 * index);
    // Zero marks an unused slot in the function table.
    if (rva == 0 || rva >= imageSize)
        return nullptr;

    // An address outside the export directory is the function itself; one inside it points to
    // forwarder text and must not be called.
    if (rva < dirRva || rva >= static_cast<std::uint64_t>(dirRva) + dirSize)
        return reinterpret_cast<FARPROC>(const_cast<std::uint8_t*>(base + rva));

    // A forwarder: "module.function", ending inside the export directory.
    if (depth >= kMaxForwarderDepth)
        return nullptr;
    const char* text = reinterpret_cast<const char*>(base + rva);
    const std::size_t room = static_cast<std::size_t>(dirRva + static_cast<std::uint64_t>(dirSize) - rva);
    // The search stops at the end of the directory; reaching it means that the text has no
    // terminator.
    const std::size_t length = strnlen(text, room);
    if (length == room)
        return nullptr;
    const std::string forwarder(text, length);
    const std::size_t dot = forwarder.find('.');
    if (dot == std::string::npos || dot + 1 >= forwarder.size())
        return nullptr;
    // Caps the module part at 56 characters, 60 with the extension. Forwarder text names the
    // module without one.
    const std::string target = forwarder.substr(0, dot < 56 ? dot : 56) + ".dll";
    const std::string function = forwarder.substr(dot + 1);
    HMODULE targetModule = platform::module::GetModuleHandleW(AnsiToWideString(target).c_str());
    if (!targetModule)
        return nullptr;
    // The target may be a platform handle or an image and may forward again, so the whole lookup
    // is repeated with the depth raised by one.
    return Lookup(targetModule, function.c_str(), depth + 1);
}

// Writes the slot even on failure, so a missing function leaves null there and not an old pointer.
template <class T> bool Resolve(HMODULE module, const char* name, T& slot) {
    slot = reinterpret_cast<T>(platform::module::GetProcAddress(module, name));
    return slot != nullptr;
}

} // namespace

HMODULE GetKernel32Module() {
    return platform::module::GetModuleHandleW(u"kernel32.dll");
}

HMODULE LoadShell32() {
    return platform::module::LoadLibraryW(u"shell32.dll");
}

int GetDllApiTable(DllApiTable* table) {
    if (!table)
        return 0;
    table->LoadLibraryW = &platform::module::LoadLibraryW;
    table->GetProcAddress = &platform::module::GetProcAddress;
    table->FreeLibrary = &platform::module::FreeLibrary;
    return 1;
}

// Accepts only x64 PE32+ images. Without the DOS signature the offset is 0, so the PE header is
// expected at the base itself.
const std::uint8_t* FindPeHeader(const void* module) {
    if (!module)
        return nullptr;
    const auto* base = static_cast<const std::uint8_t*>(module);
    // The offset is checked before anything is read there: the headers of
    // an image lie in its first page, and the part read here (up to the
    // export directory's entry) inside the image's own size.
    const std::uint64_t offset = U16(base) == kDosSignature ? U32(base + 0x3C) : 0;
    // The header part takes 24 + 112 + 8 = 144 bytes, so the largest offset accepted is 3952. The
    // sum is 64-bit and cannot wrap.
    if (offset + kPeHeaderBytes > kHeaderPage)
        return nullptr;
    const std::uint8_t* pe = base + offset;
    if (U32(pe) != kPeSignature || U16(pe + 4) != kMachineAmd64 || U16(pe + kOptionalHeader) != kMagicPe32Plus ||
        !Inside(offset, kPeHeaderBytes, U32(pe + kSizeOfImage)))
        return nullptr;
    return pe;
}

FARPROC GetExportAddress(const void* module, const char* name) {
    return Lookup(module, name, 0);
}

// Load picks these names by position, so a change in their order must be made there too.
const char* const CWinsockLibrary::kFunctionNames[kFunctionCount] = {
    "socket",         "shutdown",    "closesocket",  "connect",    "bind",       "listen", "accept",
    "gethostname",    "getaddrinfo", "freeaddrinfo", "setsockopt", "getsockopt", "send",   "sendto",
    "recv",           "recvfrom",    "htonl",        "ntohl",      "htons",      "ntohs",  "WSAGetLastError",
    "WSASetLastError"};

CWinsockLibrary::CWinsockLibrary(std::uint16_t requestedVersion) {
    Load(requestedVersion);
}

CWinsockLibrary::~CWinsockLibrary() {
    Unload();
}

// Returns 1 only when the library is started and all 22 functions are found. After a failure the
// module may remain loaded, and after a missing function the start-up remains in force too; Unload
// or the destructor releases them.
int CWinsockLibrary::Load(std::uint16_t version) {
    // A second load would leak the first reference and start-up.
    if (moduleHandle || WSACleanup)
        Unload();
    moduleHandle = platform::module::LoadLibraryW(u"ws2_32.dll");
    if (!moduleHandle)
        return 0;
    // Without both start-up functions the library is not started at all.
    if (!Resolve(moduleHandle, "WSAStartup", WSAStartup) || !Resolve(moduleHandle, "WSACleanup", WSACleanup))
        return 0;
    // A refused version is tried again as 1.1 (0x0101); other errors are final.
    int answer = WSAStartup(version, &startupData);
    if (answer == platform::net::WSAVERNOTSUPPORTED)
        answer = WSAStartup(0x0101, &startupData);
    // A non-null WSACleanup is what tells Unload that a start-up must be undone.
    if (answer != 0) {
        // No start-up happened, so none may be undone.
        WSACleanup = nullptr;
        return 0;
    }
    FunctionTable& t = functions;
    // Stops at the first missing function, whose slot is then null, so IsUsable answers false.
    const bool all =
        Resolve(moduleHandle, kFunctionNames[0], t.Socket) && Resolve(moduleHandle, kFunctionNames[1], t.Shutdown) &&
        Resolve(moduleHandle, kFunctionNames[2], t.CloseSocket) &&
        Resolve(moduleHandle, kFunctionNames[3], t.Connect) && Resolve(moduleHandle, kFunctionNames[4], t.Bind) &&
        Resolve(moduleHandle, kFunctionNames[5], t.Listen) && Resolve(moduleHandle, kFunctionNames[6], t.Accept) &&
        Resolve(moduleHandle, kFunctionNames[7], t.GetHostName) &&
        Resolve(moduleHandle, kFunctionNames[8], t.GetAddrInfo) &&
        Resolve(moduleHandle, kFunctionNames[9], t.FreeAddrInfo) &&
        Resolve(moduleHandle, kFunctionNames[10], t.SetSockOpt) &&
        Resolve(moduleHandle, kFunctionNames[11], t.GetSockOpt) && Resolve(moduleHandle, kFunctionNames[12], t.Send) &&
        Resolve(moduleHandle, kFunctionNames[13], t.SendTo) && Resolve(moduleHandle, kFunctionNames[14], t.Recv) &&
        Resolve(moduleHandle, kFunctionNames[15], t.RecvFrom) && Resolve(moduleHandle, kFunctionNames[16], t.Htonl) &&
        Resolve(moduleHandle, kFunctionNames[17], t.Ntohl) && Resolve(moduleHandle, kFunctionNames[18], t.Htons) &&
        Resolve(moduleHandle, kFunctionNames[19], t.Ntohs) &&
        Resolve(moduleHandle, kFunctionNames[20], t.WSAGetLastError) &&
        Resolve(moduleHandle, kFunctionNames[21], t.WSASetLastError);
    return all ? 1 : 0;
}

void CWinsockLibrary::Unload() {
    // The clean-up must run before the module is freed, because its code lies in that module. The
    // pointers are cleared afterwards, so a second Unload does nothing more.
    if (WSACleanup) {
        WSACleanup();
        WSACleanup = nullptr;
        WSAStartup = nullptr;
    }
    if (moduleHandle) {
        platform::module::FreeLibrary(moduleHandle);
        moduleHandle = nullptr;
    }
    startupData = {};
    functions = {};
}

// Tests the pointers themselves and not what Load answered, so it also holds after a partial Load
// or an Unload.
bool CWinsockLibrary::IsUsable() const {
    const FunctionTable& t = functions;
    return moduleHandle && t.Socket && t.Shutdown && t.CloseSocket && t.Connect && t.Bind && t.Listen && t.Accept &&
           t.GetHostName && t.GetAddrInfo && t.FreeAddrInfo && t.SetSockOpt && t.GetSockOpt && t.Send && t.SendTo &&
           t.Recv && t.RecvFrom && t.Htonl && t.Ntohl && t.Htons && t.Ntohs && t.WSAGetLastError && t.WSASetLastError;
}
