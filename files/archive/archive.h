#pragma once
// The archive interface through which stateful objects save and load
// themselves, and the interface of those objects.

#include <cstdint>
#include <string>
#include <vector>

#include "core/memory/smart_ptr.h"

class IArchive;

class ISerializable {
public:
    virtual ~ISerializable() = default;
    // Sends the archive to Save or Load by its direction.
    virtual int Serialize(IArchive& archive);
    virtual int Save(IArchive& archive) = 0;
    virtual int Load(IArchive& archive) = 0;
};

// A fixed area of caller memory; it travels with a 32-bit size.
struct RawBlock {
    void* data;
    std::uint64_t size;
};

// Windows' 32-bit long types have no 4-byte counterpart here; these keep
// their two value slots apart from the int slots.
enum class ArchiveLong : std::int32_t {};
enum class ArchiveULong : std::uint32_t {};

class IArchive {
public:
    virtual ~IArchive() = default;

    virtual int Reset() = 0;
    virtual int IsStoring() = 0;
    virtual int SetMode(std::uint32_t mode) = 0;
    virtual smart_ptr<unsigned char>& GetBuffer() = 0;
    virtual std::uint32_t GetPosition() = 0;
    virtual int Reserve(std::uint64_t size) = 0;
    // The serialised-data file: 1 on success, 0 on failure (the archive is
    // then unchanged).
    virtual int SaveToFile(const char16_t* path) = 0;
    virtual int LoadFromFile(const char16_t* path) = 0;
    virtual IArchive& CopyFrom(IArchive& other) = 0;

    virtual IArchive& Serialize(ISerializable& object) = 0;
    virtual IArchive& Serialize(IArchive& nested) = 0;
    virtual IArchive& Serialize(std::vector<smart_ptr<unsigned char>>& buffers) = 0;
    virtual IArchive& Serialize(smart_ptr<unsigned char>& buffer) = 0;
    virtual IArchive& Serialize(std::vector<std::u16string>& strings) = 0;
    virtual IArchive& Serialize(std::vector<unsigned char>& bytes) = 0;
    virtual IArchive& Serialize(RawBlock& block) = 0;
    virtual IArchive& Serialize(std::u16string& text) = 0;
    virtual IArchive& Serialize(double& value) = 0;
    virtual IArchive& Serialize(float& value) = 0;
    virtual IArchive& Serialize(std::int64_t& value) = 0;
    virtual IArchive& Serialize(std::uint64_t& value) = 0;
    virtual IArchive& Serialize(ArchiveLong& value) = 0;
    virtual IArchive& Serialize(ArchiveULong& value) = 0;
    virtual IArchive& Serialize(std::uint32_t& value) = 0;
    virtual IArchive& Serialize(std::int32_t& value) = 0;
    virtual IArchive& Serialize(std::uint16_t& value) = 0;
    virtual IArchive& Serialize(std::int16_t& value) = 0;
};
