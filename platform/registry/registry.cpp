/*
 * Stores a tree of registry keys and values on disk: a key is a folder, and its values are lines
 * of one file inside it. Open turns a sub-key path into folders and hands out a KeyObject, through
 * which QueryValue and SetValue find the value file. Names are escaped before they reach the disk
 * and compared without ASCII case. The public calls hold g_mutex while they work, so the helpers
 * must not lock it again. Values are not cached: a query reads the file and a set rewrites it.
 */
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

namespace platform::registry {

// What a handle points to. The folder is settled when the key is opened, and access is the mask
// the caller asked for, which later calls test. predefined marks the built-in root, which is
// exempt from the right to create sub-keys.
struct KeyObject {
    std::filesystem::path folder;
    std::uint32_t access = 0;
    bool predefined = false;
};

namespace {

namespace fs = std::filesystem;

KeyObject g_currentUser{{}, KEY_ALL_ACCESS, true};
std::mutex g_mutex;
// Handles given out and not yet closed. Membership is tested before a handle is dereferenced, so a
// pointer that is not in the set is refused without being read.
std::set<const KeyObject*> g_open;
// While this is empty, DefaultRoot picks the folder.
std::string g_storeRoot;

// The dot keeps this name apart from sub-keys: Escape writes a dot as %2E, so no key folder can be
// called this.
constexpr const char* kValuesFile = "values.reg";
// A file name holds at most 255 bytes.
constexpr std::size_t kMaxComponent = 255;

// A relative or empty variable is passed over, since it would make the store depend on the current
// directory.
bool DefaultRoot(fs::path& out) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        out = xdg;
        return true;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        out = fs::path(home) / ".config";
        return true;
    }
    return false;
}

// The folder of a handle, or false for a handle that is not open.
bool FolderOf(HKEY key, fs::path& folder) {
    // The built-in root is not in g_open and its folder is looked up each time, so SetStoreRoot
    // affects it at once, while keys already open keep their folder.
    if (key == &g_currentUser) {
        if (!g_storeRoot.empty()) {
            folder = g_storeRoot;
            return true;
        }
        return DefaultRoot(folder);
    }
    if (g_open.count(key) == 0)
        return false;
    folder = key->folder;
    return true;
}

// UTF-8, with an unpaired surrogate kept as its own 3-byte form so that no
// two names share an encoding.
std::string ToUtf8(const std::u16string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t cp = s[i];
        // A high and a low surrogate form one code point: D83D DE00 gives F400 + 200 + 10000 =
        // 1F600 in hexadecimal, written as F0 9F 98 80.
        if ((cp & 0xFC00) == 0xD800 && i + 1 < s.size() && (s[i + 1] & 0xFC00) == 0xDC00) {
            cp = ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00u) + 0x10000;
            ++i;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Turns My App into My%20App. The percent sign itself becomes %25, so different names stay
// different. A name of two dots becomes %2E%2E, an ordinary folder name, and tabs and line ends
// are escaped too, which the value file needs because it uses them as separators.
std::string Escape(const std::u16string& name) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : ToUtf8(name)) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes of non-ASCII characters can form neither a separator nor a
        // dot, so they stay readable.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c >= 0x80) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// Leaves bytes outside A to Z alone, so accented letters that differ in case make different names.
char Fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

std::vector<std::string> Components(const char16_t* subKey) {
    std::vector<std::string> parts;
    if (subKey == nullptr)
        return parts;
    std::u16string part;
    for (const char16_t* p = subKey;; ++p) {
        if (*p == u'\\' || *p == 0) {
            // Empty components (doubled or edge separators) name nothing.
            if (!part.empty())
                parts.push_back(Escape(part));
            part.clear();
            if (*p == 0)
                break;
        } else {
            part += *p;
        }
    }
    return parts;
}

// The existing sub-folder for an escaped name, compared without ASCII case.
bool FindChild(const fs::path& folder, const std::string& name, fs::path& child) {
    std::error_code ec;
    // The exact spelling is tried first; it saves the scan and wins if folders differing only in
    // case exist.
    if (fs::is_directory(folder / name, ec)) {
        child = folder / name;
        return true;
    }
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && SameName(it->path().filename().string(), name)) {
            child = it->path();
            return true;
        }
    }
    return false;
}

LSTATUS Open(HKEY root, const char16_t* subKey, std::uint32_t access, HKEY* result, bool create) {
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(g_mutex);
    fs::path folder;
    // Must come before root->access is read, as it proves the handle is open. For the built-in
    // root it fails only when no store folder can be determined, which is reported as not found.
    if (root == nullptr || !FolderOf(root, folder))
        return root == &g_currentUser ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_HANDLE;
    const std::vector<std::string> parts = Components(subKey);
    if (create && !parts.empty() && !root->predefined && (root->access & KEY_CREATE_SUB_KEY) == 0)
        return ERROR_ACCESS_DENIED;
    for (const std::string& part : parts) {
        // Measured after escaping, where a blank takes three bytes: 86 blanks make 258 and are
        // refused.
        if (part.size() > kMaxComponent)
            return ERROR_INVALID_PARAMETER;
        fs::path child;
        if (!FindChild(folder, part, child)) {
            if (!create)
                return ERROR_FILE_NOT_FOUND;
            std::error_code ec;
            child = folder / part;
            fs::create_directories(child, ec);
            if (ec)
                return ERROR_ACCESS_DENIED;
        }
        folder = child;
    }
    std::error_code ec;
    // Matters when there are no parts: creating the root key itself makes the store folder on
    // first use.
    if (!fs::is_directory(folder, ec)) {
        if (!create)
            return ERROR_FILE_NOT_FOUND;
        fs::create_directories(folder, ec);
        if (ec)
            return ERROR_ACCESS_DENIED;
    }
    // Each open makes its own object, even for a folder already open, and it lives until CloseKey
    // deletes it.
    auto* key = new KeyObject{folder, access, false};
    g_open.insert(key);
    *result = key;
    return ERROR_SUCCESS;
}

struct Value {
    std::string name; // escaped
    std::uint32_t type = REG_NONE;
    std::vector<std::uint8_t> data;
};

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One value per line: escaped name, tab, type, tab, data in hexadecimal.
// Lines that do not parse are skipped.
std::vector<Value> ReadValues(const fs::path& folder) {
    // A line with Width, 4 and 80020000 gives type 4 and the bytes 80 02 00 00. A missing file
    // reads as no values.
    std::vector<Value> values;
    std::ifstream in(folder / kValuesFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t t1 = line.find('\t');
        const std::size_t t2 = t1 == std::string::npos ? std::string::npos : line.find('\t', t1 + 1);
        // Rejects a line with fewer than two tabs, an empty type or an odd count of hex digits.
        // The even count keeps line[i + 1] in range below.
        if (t2 == std::string::npos || t2 == t1 + 1 || (line.size() - t2 - 1) % 2 != 0)
            continue;
        Value v;
        v.name = line.substr(0, t1);
        bool ok = true;
        std::uint64_t type = 0;
        for (std::size_t i = t1 + 1; i < t2 && ok; ++i) {
            ok = line[i] >= '0' && line[i] <= '9';
            type = type * 10 + static_cast<unsigned>(line[i] - '0');
            // Tested at each digit, so the loop ends at the first number above 32 bits, long
            // before 64 bits could overflow.
            ok = ok && type <= 0xFFFFFFFFu;
        }
        for (std::size_t i = t2 + 1; i < line.size() && ok; i += 2) {
            const int hi = HexValue(line[i]);
            const int lo = HexValue(line[i + 1]);
            ok = hi >= 0 && lo >= 0;
            // A bad digit still adds a byte here, but ok is then false and the whole value is
            // dropped.
            v.data.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
        }
        if (!ok)
            continue;
        v.type = static_cast<std::uint32_t>(type);
        values.push_back(std::move(v));
    }
    return values;
}

// Written beside the old file and renamed over it, so a crash leaves either.
bool WriteValues(const fs::path& folder, const std::vector<Value>& values) {
    static const char* const hex = "0123456789abcdef";
    const fs::path temp = folder / (std::string(kValuesFile) + ".tmp");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        for (const Value& v : values) {
            out << v.name << '\t' << v.type << '\t';
            for (std::uint8_t b : v.data)
                out << hex[b >> 4] << hex[b & 0xF];
            out << '\n';
        }
        out.flush();
        // Tested after the flush, so that a full disk is noticed while the old file is still in
        // place.
        if (!out)
            return false;
    }
    std::error_code ec;
    fs::rename(temp, folder / kValuesFile, ec);
    return !ec;
}

// A null name and an empty one mean the same value, stored with nothing before the first tab.
std::string ValueName(const char16_t* name) {
    return name == nullptr ? std::string() : Escape(name);
}

} // namespace

const HKEY HKEY_CURRENT_USER = &g_currentUser;

void SetStoreRoot(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_storeRoot = folder;
}

LSTATUS OpenKey(HKEY root, const char16_t* subKey, std::uint32_t access, HKEY* result) {
    return Open(root, subKey, access, result, false);
}

LSTATUS CreateKey(HKEY root, const char16_t* subKey, std::uint32_t access, HKEY* result) {
    return Open(root, subKey, access, result, true);
}

LSTATUS CloseKey(HKEY key) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The built-in root is a static object and must not reach the delete below; closing it
    // succeeds and changes nothing.
    if (key == &g_currentUser)
        return ERROR_SUCCESS;
    if (key == nullptr || g_open.erase(key) == 0)
        return ERROR_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
}

LSTATUS QueryValue(HKEY key, const char16_t* name, std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    fs::path folder;
    if (key == nullptr || !FolderOf(key, folder))
        return ERROR_INVALID_HANDLE;
    if ((key->access & KEY_QUERY_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    if (data != nullptr && size == nullptr)
        return ERROR_INVALID_PARAMETER;
    const std::string wanted = ValueName(name);
    for (const Value& v : ReadValues(folder)) {
        if (!SameName(v.name, wanted))
            continue;
        if (type != nullptr)
            *type = v.type;
        const auto needed = static_cast<std::uint32_t>(v.data.size());
        // Null data asks for the type and length only. With 10 bytes stored and *size at 4,
        // nothing is copied and *size becomes 10, so the caller can retry with a larger buffer.
        // The type is already set by then.
        if (data != nullptr) {
            if (*size < needed) {
                *size = needed;
                return ERROR_MORE_DATA;
            }
            std::copy(v.data.begin(), v.data.end(), data);
        }
        if (size != nullptr)
            *size = needed;
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

LSTATUS SetValue(HKEY key, const char16_t* name, std::uint32_t type, const std::uint8_t* data, std::uint32_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    fs::path folder;
    if (key == nullptr || !FolderOf(key, folder))
        return ERROR_INVALID_HANDLE;
    if ((key->access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    if (data == nullptr && size != 0)
        return ERROR_INVALID_PARAMETER;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return ERROR_FILE_NOT_FOUND; // the key was removed under us
    std::vector<Value> values = ReadValues(folder);
    const std::string wanted = ValueName(name);
    Value* slot = nullptr;
    for (Value& v : values) {
        if (SameName(v.name, wanted)) {
            slot = &v;
            break;
        }
    }
    // The pointer is taken after push_back, which may move the elements, and nothing is added
    // later. An existing entry keeps its stored spelling when the new name differs in case.
    if (slot == nullptr) {
        values.push_back(Value{wanted, type, {}});
        slot = &values.back();
    }
    slot->type = type;
    // Null data gets here only with size 0, which stores an empty value.
    slot->data.assign(data, data + size);
    return WriteValues(folder, values) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

} // namespace platform::registry
