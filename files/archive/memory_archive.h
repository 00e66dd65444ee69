#pragma once
// CMemoryArchive: an archive over one growable byte buffer. While storing,
// the position is the length of what was written; while loading, reads are
// bounded by the buffer's capacity.

#include <cstdint>

#include "files/archive/archive.h"

class CMemoryArchive : public IArchive {
public:
    static constexpr std::uint32_t kInitialSize = 4096;
    static constexpr std::uint32_t kGrowthStep = 4096;
    static constexpr std::uint32_t kReserveAlignment = 256;
    // "SERIALIZEDATA\r\n" and a 0 byte, then the u32 data length.
    static constexpr std::uint32_t kFileMagicSize = 16;
    static constexpr std::uint32_t kFileHeaderSize = 20;

    CMemoryArchive();
    CMemoryArchive(const CMemoryArchive&) = delete;
    CMemoryArchive& operator=(const CMemoryArchive&) = delete;
    ~CMemoryArchive() override;

    int Reset() override;
    int IsStoring() override { return static_cast<int>(m_mode); }
    int SetMode(std::uint32_t mode) override;
    smart_ptr<unsigned char>& GetBuffer() override { return m_buffer; }
    std::uint32_t GetPosition() override { return m_position; }
    int Reserve(std::uint64_t size) override;
    int SaveToFile(const char16_t* path) override;
    int LoadFromFile(const char16_t* path) override;
    IArchive& CopyFrom(IArchive& other) override;

    IArchive& Serialize(ISerializable& object) override;
    IArchive& Serialize(IArchive& nested) override;
    IArchive& Serialize(std::vector<smart_ptr<unsigned char>>& buffers) override;
    IArchive& Serialize(smart_ptr<unsigned char>& buffer) override;
    IArchive& Serialize(std::vector<std::u16string>& strings) override;
    IArchive& Serialize(std::vector<unsigned char>& bytes) override;
    IArchive& Serialize(RawBlock& block) override;
    IArchive& Serialize(std::u16string& text) override;
    IArchive& Serialize(double& value) override;
    IArchive& Serialize(float& value) override;
    IArchive& Serialize(std::int64_t& value) override;
    IArchive& Serialize(std::uint64_t& value) override;
    IArchive& Serialize(ArchiveLong& value) override;
    IArchive& Serialize(ArchiveULong& value) override;
    IArchive& Serialize(std::uint32_t& value) override;
    IArchive& Serialize(std::int32_t& value) override;
    IArchive& Serialize(std::uint16_t& value) override;
    IArchive& Serialize(std::int16_t& value) override;

    // Grows the buffer when fewer than n bytes are free.
    virtual void WriteBytes(const void* data, std::uint64_t n);
    // Throws smart_ptr_exception 2 when the bytes would pass the capacity.
    virtual void ReadBytes(void* data, std::uint64_t n);

    // Bytes between the position and the capacity: what a load can still read.
    std::uint64_t GetRemaining() const;

private:
    void WriteU32(std::uint32_t value);
    std::uint32_t ReadU32();
    void WriteUnsigned(std::uint64_t value, int bytes);
    std::uint64_t ReadUnsigned(int bytes);
    // Fails the load before anything is reserved when count records of at
    // least minBytes each cannot fit in what remains.
    void RequireRemaining(std::uint64_t count, std::uint64_t minBytes) const;
    void ReadWideString(std::u16string& text);
    void ReadByteBuffer(smart_ptr<unsigned char>& buffer);
    void WriteByteBuffer(const smart_ptr<unsigned char>& buffer);
    void WriteWideString(const std::u16string& text);

    smart_ptr<unsigned char> m_buffer;
    std::uint32_t m_position = 0;
    std::uint32_t m_mode = 1;
};
