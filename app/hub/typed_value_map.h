#pragma once
// CTypedValueMap: typed values (32- and 64-bit integers, doubles, wide
// strings, blobs) under wide-string names or 32-bit ids. The game thread and
// the user-interface thread both reach it, so each operation takes the map's
// lock once; pointers handed out into a stored record stay valid until that
// entry is replaced or removed or the map is cleared.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/memory/smart_ptr.h"

enum class TypedValueKind : std::uint64_t {
    Int32 = 1,
    Double = 2,
    String = 3, // UTF-16 text with its terminator
    Int64 = 4,
    Blob = 5,
};

// Bytes of the record that holds a value of size bytes: a u64 kind, a u64
// size, then the value padded to a multiple of 8. 0 when it cannot be sized.
std::size_t TypedValueRecordSize(std::size_t valueSize);

// A record of the kind holding a copy of size bytes (null bytes only with
// size 0); empty when the record cannot be sized.
smart_ptr<unsigned char> MakeTypedValueRecord(TypedValueKind kind, const void* bytes, std::size_t size);

class CTypedValueMap {
public:
    CTypedValueMap() = default;
    CTypedValueMap(const CTypedValueMap&) = delete;
    CTypedValueMap& operator=(const CTypedValueMap&) = delete;
    virtual ~CTypedValueMap();

    virtual void Clear();
    // The number of entries removed: 0 or 1.
    virtual std::size_t RemoveById(std::uint32_t id);
    virtual std::size_t RemoveByName(const std::u16string& name);

    // Setters replace an entry of any kind under the key. False only for
    // input that cannot be stored (null data with a size, null text, a blob
    // too large to size); the map is then unchanged.
    virtual bool SetBlob(std::uint32_t id, const void* bytes, std::size_t size);
    virtual bool SetInt64(std::uint32_t id, std::int64_t value);
    virtual bool SetString(std::uint32_t id, const char16_t* text);
    virtual bool SetString(std::uint32_t id, const std::u16string& text);
    virtual bool SetDouble(std::uint32_t id, double value);
    virtual bool SetInt32(std::uint32_t id, std::int32_t value);

    virtual bool SetBlob(const std::u16string& name, const void* bytes, std::size_t size);
    virtual bool SetInt64(const std::u16string& name, std::int64_t value);
    virtual bool SetString(const std::u16string& name, const char16_t* text);
    virtual bool SetString(const std::u16string& name, const std::u16string& text);
    virtual bool SetDouble(const std::u16string& name, double value);
    virtual bool SetInt32(const std::u16string& name, std::int32_t value);

    // Getters: false, with the out values untouched, for a missing key, an
    // entry of another kind or a null out pointer. GetBlob and
    // GetStringPointer point into the stored record.
    virtual bool GetBlob(std::uint32_t id, const void** bytes, std::size_t* size);
    virtual bool GetInt64(std::uint32_t id, std::int64_t* value);
    virtual bool GetStringPointer(std::uint32_t id, const char16_t** text);
    virtual bool GetString(std::uint32_t id, std::u16string* text);
    virtual bool GetDouble(std::uint32_t id, double* value);
    virtual bool GetInt32(std::uint32_t id, std::int32_t* value);
    // Reads and removes a 64-bit entry under one hold of the lock, so two
    // threads taking the same entry never both get it.
    virtual bool TakeInt64(std::uint32_t id, std::int64_t* value);

    virtual bool GetBlob(const std::u16string& name, const void** bytes, std::size_t* size);
    virtual bool GetInt64(const std::u16string& name, std::int64_t* value);
    virtual bool GetStringPointer(const std::u16string& name, const char16_t** text);
    virtual bool GetString(const std::u16string& name, std::u16string* text);
    virtual bool GetDouble(const std::u16string& name, double* value);
    virtual bool GetInt32(const std::u16string& name, std::int32_t* value);

private:
    using Record = smart_ptr<unsigned char>;

    template <class Key>
    bool Store(std::map<Key, Record>& map, const Key& key, TypedValueKind kind, const void* bytes, std::size_t size);
    // The value bytes and size of a record of that kind, else null.
    static const unsigned char* ValueOf(const Record& record, TypedValueKind kind, std::size_t* size);
    // The value bytes and size of an entry of that kind, else null.
    template <class Key>
    const unsigned char* Find(const std::map<Key, Record>& map, const Key& key, TypedValueKind kind,
                              std::size_t* size) const;
    template <class Key>
    bool GetFixed(const std::map<Key, Record>& map, const Key& key, TypedValueKind kind, void* out, std::size_t size);

    std::mutex m_lock;
    // std::u16string orders by code unit, a prefix before its extensions.
    std::map<std::u16string, Record> m_byName;
    std::map<std::uint32_t, Record> m_byId;
};
