// The table of built-in resources.

#include "platform/resource/resource.h"

#include <deque>
#include <mutex>
#include <string>

#include "platform/os/last_error.h"

namespace platform::resource {

// One registered resource, and the object that both handle types point to. The bytes stay with
// whoever registered them; only the type string is copied.
struct ResourceEntry {
    std::u16string type;
    std::uint32_t id = 0;
    const void* data = nullptr;
    std::uint32_t size = 0;
};

namespace {

char16_t Fold(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Testing b[i] for the terminator before comparing keeps the walk inside a shorter b: "BINARY"
// against "BIN" stops at b[3]. The final test rejects a b that is longer than a.
bool SameType(const std::u16string& a, const char16_t* b) {
    std::size_t i = 0;
    for (; i < a.size(); ++i) {
        if (b[i] == 0 || Fold(a[i]) != Fold(b[i]))
            return false;
    }
    return b[i] == 0;
}

struct Table {
    std::mutex lock;
    // A deque: entries handed out as handles never move.
    std::deque<ResourceEntry> entries;
};

// Built on the first call, so code that registers from a static initializer finds the table ready
// whatever order the initializers run in.
Table& Resources() {
    static Table* table = new Table; // lives to the process's end, as the handles do
    return *table;
}

bool IsProgram(platform::module::HMODULE module) {
    return module == nullptr || module == platform::module::GetModuleHandleW(nullptr);
}

} // namespace

bool RegisterResource(const char16_t* type, std::uint32_t id, const void* data, std::uint32_t size) {
    if (type == nullptr || type[0] == 0 || (data == nullptr && size != 0)) {
        platform::os::SetLastError(platform::os::kErrorInvalidParameter);
        return false;
    }
    Table& table = Resources();
    std::lock_guard<std::mutex> guard(table.lock);
    // A repeated (type, id) is overwritten in place, so handles already given out stay valid and
    // show the new data and size.
    for (ResourceEntry& e : table.entries) {
        if (e.id == id && SameType(e.type, type)) {
            e.data = data;
            e.size = size;
            return true;
        }
    }
    table.entries.push_back({std::u16string(type), id, data, size});
    return true;
}

HRSRC FindResourceW(platform::module::HMODULE module, std::uint32_t id, const char16_t* type) {
    if (!IsProgram(module)) {
        platform::os::SetLastError(kErrorResourceDataNotFound);
        return nullptr;
    }
    if (type == nullptr) {
        platform::os::SetLastError(kErrorResourceTypeNotFound);
        return nullptr;
    }
    Table& table = Resources();
    std::lock_guard<std::mutex> guard(table.lock);
    // Tells the two failures apart: the type exists without this id, or no entry has the type at
    // all.
    bool typeSeen = false;
    for (const ResourceEntry& e : table.entries) {
        if (!SameType(e.type, type))
            continue;
        typeSeen = true;
        if (e.id == id)
            return &e;
    }
    platform::os::SetLastError(typeSeen ? kErrorResourceNameNotFound : kErrorResourceTypeNotFound);
    return nullptr;
}

// Nothing needs loading, so the loaded handle is the same pointer as the found one.
HGLOBAL LoadResource(platform::module::HMODULE /*module*/, HRSRC resource) {
    if (resource == nullptr)
        platform::os::SetLastError(platform::os::kErrorInvalidHandle);
    return resource;
}

const void* LockResource(HGLOBAL loaded) {
    return loaded == nullptr ? nullptr : loaded->data;
}

std::uint32_t SizeofResource(platform::module::HMODULE /*module*/, HRSRC resource) {
    if (resource == nullptr) {
        platform::os::SetLastError(platform::os::kErrorInvalidHandle);
        return 0;
    }
    return resource->size;
}

std::int32_t LoadStringW(platform::module::HMODULE module, std::uint32_t id, char16_t* buffer, std::int32_t size) {
    if (buffer == nullptr || size <= 0) {
        platform::os::SetLastError(platform::os::kErrorInvalidParameter);
        return 0;
    }
    // Terminated before the lookup, so a missing string leaves an empty buffer.
    buffer[0] = 0;
    HRSRC found = FindResourceW(module, id, kStringType);
    if (found == nullptr)
        return 0;
    // Units are put together from single bytes, low byte first, so the data needs no alignment and
    // reads the same on any host. Ten bytes with size 4 give count 5, cut to 3, and the terminator
    // goes to buffer[3].
    const auto* text = static_cast<const unsigned char*>(found->data);
    std::int32_t count = static_cast<std::int32_t>(found->size / 2);
    if (count > size - 1)
        count = size - 1;
    for (std::int32_t i = 0; i < count; ++i)
        buffer[i] = static_cast<char16_t>(text[2 * i] | text[2 * i + 1] << 8);
    buffer[count] = 0;
    return count;
}

} // namespace platform::resource
