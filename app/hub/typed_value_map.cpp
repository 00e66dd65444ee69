// The typed value map's records and its locked operations.

#include "app/hub/typed_value_map.h"

#include <cstring>
#include <limits>

namespace {

// Stores typed values under numeric ids or names, in two separate maps guarded by one mutex. Each
// value becomes one record: 8 bytes of kind, 8 bytes of exact value size, then the value from
// offset 16, padded to a multiple of 8. Setters go through Store, which builds the record before
// locking and then puts it in place; getters go through ValueOf, which yields a value only when
// the kind asked for is the kind stored. A key holds one value at a time, so storing another kind
// under it replaces the old one.
constexpr std::size_t kRecordHeader = 16;

void PutU64(unsigned char* p, std::uint64_t v) {
    // Copying the bytes lets p have any alignment; ReadU64 does the reverse.
    std::memcpy(p, &v, sizeof v);
}

std::uint64_t ReadU64(const unsigned char* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Size in bytes with the terminator, so a reader can use the stored text as a zero-terminated
// string: "ab" gives 2 * 2 + 2 = 6.
std::size_t TextBytes(const char16_t* text) {
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return 2 * n + 2;
}

} // namespace

std::size_t TypedValueRecordSize(std::size_t valueSize) {
    // Leaves room for the rounding (7) and the header (16), so the sum below cannot wrap. 0 is
    // free to mean failure because even an empty value needs 16 bytes.
    if (valueSize > std::numeric_limits<std::size_t>::max() - kRecordHeader - 7)
        return 0;
    // Rounds up to a multiple of 8, then adds the header: 5 becomes 8 and gives 24, while 8 stays
    // 8 and gives 24 too.
    return ((valueSize + 7) & ~std::size_t{7}) + kRecordHeader;
}

smart_ptr<unsigned char> MakeTypedValueRecord(TypedValueKind kind, const void* bytes, std::size_t size) {
    smart_ptr<unsigned char> record;
    const std::size_t total = TypedValueRecordSize(size);
    // An empty record is the failure result, and Store tests for it. Null bytes are accepted with
    // size 0, which gives a record of the header alone; the last test keeps the cast to a signed
    // size in range.
    if (total == 0 || (bytes == nullptr && size != 0) ||
        total > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()))
        return record;
    record.Allocate(static_cast<std::int64_t>(total));
    unsigned char* p = record.GetPointer();
    // Clears the padding as well: a 4-byte value fills offsets 16 to 19 of a 24-byte record, and
    // 20 to 23 stay zero.
    std::memset(p, 0, total);
    PutU64(p, static_cast<std::uint64_t>(kind));
    // The exact size is kept, not the padded one, since GetFixed compares it and GetBlob reports
    // it.
    PutU64(p + 8, size);
    if (size != 0)
        std::memcpy(p + kRecordHeader, bytes, size);
    return record;
}

CTypedValueMap::~CTypedValueMap() = default;

template <class Key>
bool CTypedValueMap::Store(std::map<Key, Record>& map, const Key& key, TypedValueKind kind, const void* bytes,
                           std::size_t size) {
    // Built before the lock: a large copy keeps the other thread waiting less.
    Record record = MakeTypedValueRecord(kind, bytes, size);
    // Nothing in the map has been touched yet, so a failed store leaves the key's earlier value in
    // place.
    if (record.IsEmpty())
        return false;
    // Declared outside the locked block so that the replaced record is let go after the mutex is
    // free.
    Record old;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Creates an empty slot for a new key; readers cannot see it in that state because it is
        // filled under the same lock.
        Record& slot = map[key];
        old = std::move(slot);
        slot = std::move(record);
    }
    return true;
}

// Returns a pointer into the record itself, not a copy, and sets size only on success. There is no
// conversion between kinds: an Int32 read as Int64 gives null.
const unsigned char* CTypedValueMap::ValueOf(const Record& record, TypedValueKind kind, std::size_t* size) {
    if (record.IsEmpty())
        return nullptr;
    const unsigned char* p = record.GetPointer();
    if (ReadU64(p) != static_cast<std::uint64_t>(kind))
        return nullptr;
    *size = static_cast<std::size_t>(ReadU64(p + 8));
    return p + kRecordHeader;
}

// Takes no lock: the caller must hold m_lock for the lookup and for as long as it reads through
// the returned pointer.
template <class Key>
const unsigned char* CTypedValueMap::Find(const std::map<Key, Record>& map, const Key& key, TypedValueKind kind,
                                          std::size_t* size) const {
    const auto it = map.find(key);
    if (it == map.end())
        return nullptr;
    return ValueOf(it->second, kind, size);
}

template <class Key>
bool CTypedValueMap::GetFixed(const std::map<Key, Record>& map, const Key& key, TypedValueKind kind, void* out,
                              std::size_t size) {
    if (out == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    std::size_t stored = 0;
    const unsigned char* p = Find(map, key, kind, &stored);
    // The copy below writes size bytes, so the stored length must match exactly. On any failure
    // out keeps what it held, and a caller can preset a default, as TakeDialogResult does with -1.
    if (p == nullptr || stored != size)
        return false;
    std::memcpy(out, p, size);
    return true;
}

void CTypedValueMap::Clear() {
    // The entries move into these empty maps under the lock and are destroyed on return, after it,
    // so clearing a large map barely holds up the other thread.
    std::map<std::u16string, Record> names;
    std::map<std::uint32_t, Record> ids;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        names.swap(m_byName);
        ids.swap(m_byId);
    }
}

// Returns 1 when the id was there and 0 when not, whatever the value's kind. A pointer got earlier
// from GetBlob or GetStringPointer for this id must no longer be used.
std::size_t CTypedValueMap::RemoveById(std::uint32_t id) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_byId.erase(id);
}

bool CTypedValueMap::TakeInt64(std::uint32_t id, std::int64_t* value) {
    if (value == nullptr)
        return false;
    // The entry leaves the map under the lock; its record is freed after.
    std::map<std::uint32_t, Record>::node_type taken;
    {
        // Reading and removing happen under one lock, so of two callers only one gets the value.
        // The message box relies on this: a notifier address taken twice would be fired and
        // deleted twice.
        std::lock_guard<std::mutex> lock(m_lock);
        const auto it = m_byId.find(id);
        if (it == m_byId.end())
            return false;
        std::size_t stored = 0;
        const unsigned char* p = ValueOf(it->second, TypedValueKind::Int64, &stored);
        // An entry of another kind stays in the map.
        if (p == nullptr || stored != sizeof *value)
            return false;
        std::memcpy(value, p, sizeof *value);
        // Extracting cuts the node out without destroying it; taken was declared before the lock,
        // so it outlives it.
        taken = m_byId.extract(it);
    }
    return true;
}

std::size_t CTypedValueMap::RemoveByName(const std::u16string& name) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_byName.erase(name);
}

bool CTypedValueMap::SetBlob(std::uint32_t id, const void* bytes, std::size_t size) {
    return Store(m_byId, id, TypedValueKind::Blob, bytes, size);
}

bool CTypedValueMap::SetInt64(std::uint32_t id, std::int64_t value) {
    return Store(m_byId, id, TypedValueKind::Int64, &value, sizeof value);
}

// Reads up to the first zero, so text must be terminated.
bool CTypedValueMap::SetString(std::uint32_t id, const char16_t* text) {
    if (text == nullptr)
        return false;
    return Store(m_byId, id, TypedValueKind::String, text, TextBytes(text));
}

bool CTypedValueMap::SetString(std::uint32_t id, const std::u16string& text) {
    // Zeros inside the text are stored too: a string of 3 units with a zero in the middle takes 8
    // bytes, yet GetString returns only the part before that zero.
    return Store(m_byId, id, TypedValueKind::String, text.c_str(), 2 * text.size() + 2);
}

bool CTypedValueMap::SetDouble(std::uint32_t id, double value) {
    return Store(m_byId, id, TypedValueKind::Double, &value, sizeof value);
}

bool CTypedValueMap::SetInt32(std::uint32_t id, std::int32_t value) {
    return Store(m_byId, id, TypedValueKind::Int32, &value, sizeof value);
}

bool CTypedValueMap::SetBlob(const std::u16string& name, const void* bytes, std::size_t size) {
    return Store(m_byName, name, TypedValueKind::Blob, bytes, size);
}

bool CTypedValueMap::SetInt64(const std::u16string& name, std::int64_t value) {
    return Store(m_byName, name, TypedValueKind::Int64, &value, sizeof value);
}

bool CTypedValueMap::SetString(const std::u16string& name, const char16_t* text) {
    if (text == nullptr)
        return false;
    return Store(m_byName, name, TypedValueKind::String, text, TextBytes(text));
}

bool CTypedValueMap::SetString(const std::u16string& name, const std::u16string& text) {
    return Store(m_byName, name, TypedValueKind::String, text.c_str(), 2 * text.size() + 2);
}

bool CTypedValueMap::SetDouble(const std::u16string& name, double value) {
    return Store(m_byName, name, TypedValueKind::Double, &value, sizeof value);
}

bool CTypedValueMap::SetInt32(const std::u16string& name, std::int32_t value) {
    return Store(m_byName, name, TypedValueKind::Int32, &value, sizeof value);
}

// Hands out the address inside the record, not a copy. The lock ends on return, so the bytes may
// be used only until the entry is replaced, removed or cleared.
bool CTypedValueMap::GetBlob(std::uint32_t id, const void** bytes, std::size_t* size) {
    if (bytes == nullptr || size == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    std::size_t stored = 0;
    const unsigned char* p = Find(m_byId, id, TypedValueKind::Blob, &stored);
    if (p == nullptr)
        return false;
    *bytes = p;
    *size = stored;
    return true;
}

bool CTypedValueMap::GetInt64(std::uint32_t id, std::int64_t* value) {
    // sizeof does not evaluate its operand, so a null value is harmless here and is turned away in
    // GetFixed.
    return GetFixed(m_byId, id, TypedValueKind::Int64, value, sizeof *value);
}

// The pointer has the same limited life as GetBlob's; GetString copies instead.
bool CTypedValueMap::GetStringPointer(std::uint32_t id, const char16_t** text) {
    if (text == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    std::size_t stored = 0;
    const unsigned char* p = Find(m_byId, id, TypedValueKind::String, &stored);
    if (p == nullptr)
        return false;
    *text = reinterpret_cast<const char16_t*>(p);
    return true;
}

bool CTypedValueMap::GetString(std::uint32_t id, std::u16string* text) {
    if (text == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    std::size_t stored = 0;
    const unsigned char* p = Find(m_byId, id, TypedValueKind::String, &stored);
    if (p == nullptr)
        return false;
    // Copied while the lock is held, so the result stays good whatever later happens to the entry.
    // The length comes from the terminator, not from stored.
    text->assign(reinterpret_cast<const char16_t*>(p));
    return true;
}

bool CTypedValueMap::GetDouble(std::uint32_t id, double* value) {
    return GetFixed(m_byId, id, TypedValueKind::Double, value, sizeof *value);
}

bool CTypedValueMap::GetInt32(std::uint32_t id, std::int32_t* value) {
    return GetFixed(m_byId, id, TypedValueKind::Int32, value, sizeof *value);
}

// Same borrowing rule as for ids, but over m_byName: a name and an id never refer to the same
// entry.
bool CTypedValueMap::GetBlob(const std::u16string& name, const void** bytes, std::size_t* size) {
    if (bytes == nullptr || size == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    std::size_t stored = 0;
    const unsigned char* p = Find(m_byName, name, TypedValueKind::Blob, &stored);
    if (p == nullptr)
        return false;
    *bytes = p;
    *size = stored;
    return true;
}

bool CTypedValueMap::GetInt64(const std::u16string& name, std::int64_t* value) {
    return GetFixed(m_byName, name, TypedValueKind::Int64, value, sizeof *value);
}

bool CTypedValueMap::GetStringPointer(const std::u16string& name, const char16_t** text) {
    if (text == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    std::size_t stored = 0;
    const unsigned char* p = Find(m_byName, name, TypedValueKind::String, &stored);
    if (p == nullptr)
        return false;
    *text = reinterpret_cast<const char16_t*>(p);
    return true;
}

bool CTypedValueMap::GetString(const std::u16string& name, std::u16string* text) {
    if (text == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    std::size_t stored = 0;
    const unsigned char* p = Find(m_byName, name, TypedValueKind::String, &stored);
    if (p == nullptr)
        return false;
    text->assign(reinterpret_cast<const char16_t*>(p));
    return true;
}

bool CTypedValueMap::GetDouble(const std::u16string& name, double* value) {
    return GetFixed(m_byName, name, TypedValueKind::Double, value, sizeof *value);
}

// False, with value unchanged, when the name is missing or now holds another kind, for example
// after SetDouble under the same name.
bool CTypedValueMap::GetInt32(const std::u16string& name, std::int32_t* value) {
    return GetFixed(m_byName, name, TypedValueKind::Int32, value, sizeof *value);
}
