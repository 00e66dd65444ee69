/*
 * Moves numbers, strings, byte buffers, objects and nested archives in and out of one growable
 * byte buffer, with integers stored lowest byte first. The Serialize overloads for data branch on
 * m_mode: nonzero appends at m_position, zero reads from there. Writes end in WriteBytes, which
 * grows the buffer, and reads are checked against its capacity. List and string loaders fill a
 * local and move it into the target at the end, so a throw leaves the target as it was, though the
 * position may have advanced. SetMode rewinds the position, so the same bytes can be read back
 * after storing.
 */
#include "files/archive/memory_archive.h"

#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "files/file/disk_file.h"
#include "platform/os/file.h"

// A nonzero IsStoring selects Save, 0 selects Load, and the chosen method's result goes back to
// the caller unchanged.
int ISerializable::Serialize(IArchive& archive) {
    return archive.IsStoring() ? Save(archive) : Load(archive);
}

namespace {

// Code 2 is the one RequireArchiveRemaining throws too, so a caller sees one code for running past
// the data.
[[noreturn]] void ThrowOutOfRange() {
    throw smart_ptr_exception(2);
}

// Copies n bytes out of a holder starting at element offset, through its
// checked element access: an empty holder throws 1, a range outside it 2.
const unsigned char* CheckedRange(const smart_ptr<unsigned char>& holder, std::uint64_t offset, std::uint64_t n) {
    // Checking the first and the last element covers the range between them: offset 10 with n 4
    // checks elements 10 and 13. n must be at least 1, since 0 would check the element before the
    // offset; callers test for 0 first.
    unsigned char* first = &holder.At(static_cast<std::int64_t>(offset));
    holder.At(static_cast<std::int64_t>(offset + n - 1));
    return first;
}

} // namespace

// The field defaults give position 0 and mode 1, so a new archive is ready for storing.
CMemoryArchive::CMemoryArchive() {
    m_buffer.Allocate(kInitialSize);
}

CMemoryArchive::~CMemoryArchive() = default;

// Returns the archive to its newly built state: store mode, position 0 and a buffer of the initial
// size, even if the old one had grown.
int CMemoryArchive::Reset() {
    m_buffer.Release();
    m_buffer.Allocate(kInitialSize);
    m_position = 0;
    m_mode = 1;
    return 1;
}

// The written length is lost here because the position doubles as that length. SaveToFile,
// CopyFrom and nesting this archive in another therefore have to come before the switch to
// loading.
int CMemoryArchive::SetMode(std::uint32_t mode) {
    m_mode = mode;
    m_position = 0;
    return 1;
}

// Never shrinks the buffer. A larger request is rounded up to a multiple of 256, so 4097 becomes
// 4352.
int CMemoryArchive::Reserve(std::uint64_t size) {
    const std::uint64_t capacity = static_cast<std::uint64_t>(m_buffer.GetCount());
    if (!m_buffer.IsEmpty() && capacity >= size)
        return 1;
    const std::uint64_t rounded = (size + kReserveAlignment - 1) / kReserveAlignment * kReserveAlignment;
    // Positions are 32-bit, so a larger buffer could not be addressed. The second test catches a
    // size so near the 64-bit limit that the rounding wrapped to a small number.
    if (rounded > std::numeric_limits<std::uint32_t>::max() || rounded < size)
        throw std::bad_alloc();
    smart_ptr<unsigned char> fresh;
    fresh.Allocate(static_cast<std::int64_t>(rounded));
    // Only the bytes before the position are carried over; while storing, that is the whole
    // content.
    const std::uint64_t keep = std::min<std::uint64_t>(m_position, m_buffer.IsEmpty() ? 0 : capacity);
    if (keep != 0)
        std::memcpy(fresh.GetPointer(), CheckedRange(m_buffer, 0, keep), keep);
    // The old buffer is replaced last, so a failed allocation leaves the archive intact.
    m_buffer = std::move(fresh);
    return 1;
}

namespace {

constexpr unsigned char kSerializedDataMagic[CMemoryArchive::kFileMagicSize] = {
    'S', 'E', 'R', 'I', 'A', 'L', 'I', 'Z', 'E', 'D', 'A', 'T', 'A', '\r', '\n', 0};

// A write that reports fewer than n bytes counts as a failure and is not continued. Zero bytes
// succeed without touching the file.
bool WriteAll(IFile& file, const void* data, std::uint32_t n) {
    std::uint32_t done = 0;
    return n == 0 || (file.Write(data, n, &done) && done == n);
}

// A short read is a failure: the caller asked for bytes the file must hold.
bool ReadAll(IFile& file, void* data, std::uint32_t n) {
    auto* out = static_cast<unsigned char*>(data);
    std::uint32_t got = 0;
    // A read may deliver its bytes in pieces, so the loop asks for the rest until n have arrived.
    while (got < n) {
        std::uint32_t done = 0;
        // Zero bytes means the end of the file and would loop forever. A reported count above the
        // request would make the next subtraction wrap.
        if (!file.Read(out + got, n - got, &done) || done == 0 || done > n - got)
            return false;
        got += done;
    }
    return true;
}

} // namespace

// Writes the magic, the length and the bytes before the position. An existing file is emptied on
// opening, so a failure part way leaves an incomplete file on disk.
int CMemoryArchive::SaveToFile(const char16_t* path) {
    if (path == nullptr)
        return 0;
    CDiskFile file;
    if (!file.Open(path, platform::os::kGenericWrite, 0, platform::os::kCreateAlways))
        return 0;
    const std::uint32_t length = m_position;
    // The length is split by hand so that the file does not depend on the host's byte order:
    // 0x1234 gives the bytes 34 12 00 00.
    const unsigned char header[4] = {
        static_cast<unsigned char>(length & 0xFF), static_cast<unsigned char>((length >> 8) & 0xFF),
        static_cast<unsigned char>((length >> 16) & 0xFF), static_cast<unsigned char>((length >> 24) & 0xFF)};
    bool ok = WriteAll(file, kSerializedDataMagic, kFileMagicSize) && WriteAll(file, header, 4);
    if (ok && length != 0)
        ok = WriteAll(file, CheckedRange(m_buffer, 0, length), length);
    // A full disk may only show when the file is closed.
    const bool closed = file.Close();
    return ok && closed ? 1 : 0;
}

int CMemoryArchive::LoadFromFile(const char16_t* path) {
    if (path == nullptr)
        return 0;
    CDiskFile file;
    if (!file.Open(path, platform::os::kGenericRead, platform::os::kFileShareRead, platform::os::kOpenExisting))
        return 0;
    unsigned char header[kFileHeaderSize];
    std::uint64_t fileSize = 0;
    // The size test must come first: it guarantees that the subtraction of the header size further
    // down cannot wrap.
    if (!file.GetSize64(&fileSize) || fileSize < kFileHeaderSize || !ReadAll(file, header, kFileHeaderSize) ||
        std::memcmp(header, kSerializedDataMagic, kFileMagicSize) != 0)
        return 0;
    const std::uint32_t length = static_cast<std::uint32_t>(header[16]) | static_cast<std::uint32_t>(header[17]) << 8 |
                                 static_cast<std::uint32_t>(header[18]) << 16 |
                                 static_cast<std::uint32_t>(header[19]) << 24;
    // The stated length must lie inside the file before anything is allocated.
    if (length > fileSize - kFileHeaderSize)
        return 0;
    // The data goes into a separate buffer, and the members change only after the last step that
    // can fail. The archive then stands in load mode at position 0.
    smart_ptr<unsigned char> fresh;
    fresh.Allocate(length);
    if (length != 0 && !ReadAll(file, fresh.GetPointer(), length))
        return 0;
    m_buffer = std::move(fresh);
    m_position = 0;
    m_mode = 0;
    return 1;
}

// A position at or beyond the capacity gives 0 instead of a wrapped difference.
std::uint64_t CMemoryArchive::GetRemaining() const {
    const std::uint64_t capacity = m_buffer.IsEmpty() ? 0 : static_cast<std::uint64_t>(m_buffer.GetCount());
    return capacity > m_position ? capacity - m_position : 0;
}

// Takes over the bytes before the source's position, the capacity, the position and the mode. The
// bytes go into a new buffer, so later writes to one archive do not reach the other.
IArchive& CMemoryArchive::CopyFrom(IArchive& other) {
    // Keep the source alive: other may be this archive.
    smart_ptr<unsigned char> source = other.GetBuffer();
    const std::uint32_t position = other.GetPosition();
    const std::uint32_t mode = static_cast<std::uint32_t>(other.IsStoring());
    smart_ptr<unsigned char> fresh;
    fresh.Allocate(source.IsEmpty() ? 0 : source.GetCount());
    if (position != 0)
        std::memcpy(fresh.GetPointer(), CheckedRange(source, 0, position), position);
    m_buffer = std::move(fresh);
    m_position = position;
    m_mode = mode;
    return *this;
}

void CMemoryArchive::WriteBytes(const void* data, std::uint64_t n) {
    if (n == 0)
        return;
    // Subtracting from the maximum avoids the overflow that adding n to the position could cause.
    if (n > std::numeric_limits<std::uint32_t>::max() - m_position)
        throw std::bad_alloc();
    const std::uint64_t capacity = m_buffer.IsEmpty() ? 0 : static_cast<std::uint64_t>(m_buffer.GetCount());
    if (capacity < m_position || capacity - m_position < n) {
        // Growth comes in multiples of 4096 on top of the present capacity: 100 more bytes on a
        // full 4096 give 8192, and a write of 5000 adds 8192.
        const std::uint64_t step = n <= kGrowthStep ? kGrowthStep : (n + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
        Reserve(capacity + step);
    }
    std::memcpy(const_cast<unsigned char*>(CheckedRange(m_buffer, m_position, n)), data, n);
    m_position += static_cast<std::uint32_t>(n);
}

// Both checks come before the copy, so a throw changes neither data nor the position. Reading 0
// bytes succeeds even when the buffer is empty.
void CMemoryArchive::ReadBytes(void* data, std::uint64_t n) {
    if (n == 0)
        return;
    if (m_buffer.IsEmpty())
        throw smart_ptr_exception(1);
    if (n > GetRemaining())
        ThrowOutOfRange();
    std::memcpy(data, CheckedRange(m_buffer, m_position, n), n);
    m_position += static_cast<std::uint32_t>(n);
}

// Emits the lowest byte first, for at most 8 bytes: 0x1234 in two bytes becomes 34 12.
void CMemoryArchive::WriteUnsigned(std::uint64_t value, int bytes) {
    unsigned char out[8];
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
    WriteBytes(out, static_cast<std::uint64_t>(bytes));
}

// The inverse of WriteUnsigned. Bytes above the width read stay 0, so the narrowing in ReadU32
// loses nothing.
std::uint64_t CMemoryArchive::ReadUnsigned(int bytes) {
    unsigned char in[8];
    ReadBytes(in, static_cast<std::uint64_t>(bytes));
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return value;
}

void CMemoryArchive::WriteU32(std::uint32_t value) {
    WriteUnsigned(value, 4);
}

std::uint32_t CMemoryArchive::ReadU32() {
    return static_cast<std::uint32_t>(ReadUnsigned(4));
}

// Division keeps count times minBytes from overflowing. minBytes must not be 0; the loaders pass
// 1, 4 or 8.
void CMemoryArchive::RequireRemaining(std::uint64_t count, std::uint64_t minBytes) const {
    if (count > GetRemaining() / minBytes)
        ThrowOutOfRange();
}

// Returns the archive so that calls can be chained; the object's own int result is not passed on.
IArchive& CMemoryArchive::Serialize(ISerializable& object) {
    object.Serialize(*this);
    return *this;
}

// The record is a 32-bit length and that many bytes, taken up to the nested archive's position. It
// holds no mode, since a loaded nested archive is put into load mode.
IArchive& CMemoryArchive::Serialize(IArchive& nested) {
    if (m_mode) {
        // Hold the nested bytes: writing may reallocate when nested is this.
        smart_ptr<unsigned char> source = nested.GetBuffer();
        const std::uint32_t length = nested.GetPosition();
        const unsigned char* bytes = length != 0 ? CheckedRange(source, 0, length) : nullptr;
        // Source and length were taken before this write because it moves the position when nested
        // is this archive.
        WriteU32(length);
        WriteBytes(bytes, length);
        return *this;
    }
    const std::uint32_t length = ReadU32();
    RequireRemaining(length, 1);
    smart_ptr<unsigned char> fresh;
    fresh.Allocate(length);
    ReadBytes(fresh.GetPointer(), length);
    nested.GetBuffer() = std::move(fresh);
    // Rewinds the nested archive so that its reads start at the first byte of the new buffer.
    nested.SetMode(0);
    return *this;
}

// Writes count, index and then the bytes: 5 bytes with index 2 take 4 + 4 + 5 = 13 bytes. An empty
// holder is written as two zeros, which makes 8 bytes the smallest record.
void CMemoryArchive::WriteByteBuffer(const smart_ptr<unsigned char>& buffer) {
    const std::uint32_t count = buffer.IsEmpty() ? 0 : static_cast<std::uint32_t>(buffer.GetCount());
    WriteU32(count);
    WriteU32(buffer.IsEmpty() ? 0 : static_cast<std::uint32_t>(buffer.GetIndex()));
    if (count != 0)
        WriteBytes(buffer.GetPointer(), count);
}

void CMemoryArchive::ReadByteBuffer(smart_ptr<unsigned char>& buffer) {
    const std::uint32_t count = ReadU32();
    const std::uint32_t index = ReadU32();
    // A count of 0 releases the holder, so a holder without elements and an empty one load alike.
    // The index is read before this test because it is part of the record even then.
    if (count == 0) {
        buffer.Release();
        return;
    }
    RequireRemaining(count, 1);
    smart_ptr<unsigned char> fresh;
    fresh.Allocate(count);
    ReadBytes(fresh.GetPointer(), count);
    fresh.SetIndex(index);
    buffer = std::move(fresh);
}

IArchive& CMemoryArchive::Serialize(std::vector<smart_ptr<unsigned char>>& buffers) {
    if (m_mode) {
        WriteU32(static_cast<std::uint32_t>(buffers.size()));
        for (const smart_ptr<unsigned char>& buffer : buffers)
            WriteByteBuffer(buffer);
        return *this;
    }
    const std::uint32_t count = ReadU32();
    // 8 is the smallest record, a count and an index. The check must precede reserve, which would
    // otherwise allocate for a damaged count.
    RequireRemaining(count, 8);
    std::vector<smart_ptr<unsigned char>> loaded;
    loaded.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        loaded.emplace_back();
        ReadByteBuffer(loaded.back());
    }
    buffers = std::move(loaded);
    return *this;
}

IArchive& CMemoryArchive::Serialize(smart_ptr<unsigned char>& buffer) {
    if (m_mode)
        WriteByteBuffer(buffer);
    else
        ReadByteBuffer(buffer);
    return *this;
}

// The length counts bytes and includes the closing 0 unit: "ab" is stored as 6, then 61 00 62 00
// 00 00. An empty text has length 2.
void CMemoryArchive::WriteWideString(const std::u16string& text) {
    const std::uint64_t bytes = 2 * static_cast<std::uint64_t>(text.size()) + 2;
    if (bytes > std::numeric_limits<std::uint32_t>::max())
        throw std::bad_alloc();
    WriteU32(static_cast<std::uint32_t>(bytes));
    unsigned char unit[2];
    for (char16_t c : text) {
        unit[0] = static_cast<unsigned char>(c & 0xFF);
        unit[1] = static_cast<unsigned char>(c >> 8);
        WriteBytes(unit, 2);
    }
    unit[0] = unit[1] = 0;
    WriteBytes(unit, 2);
}

void CMemoryArchive::ReadWideString(std::u16string& text) {
    const std::uint32_t bytes = ReadU32();
    RequireRemaining(bytes, 1);
    // The text ends at its 0 unit, and never reaches past its own record.
    const unsigned char* p = bytes != 0 ? CheckedRange(m_buffer, m_position, bytes) : nullptr;
    std::u16string loaded;
    // The test on i + 1 keeps an odd last byte from being read as half a unit. A text with a 0
    // unit inside loads only up to that unit.
    for (std::uint32_t i = 0; i + 1 < bytes; i += 2) {
        const char16_t c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
        if (c == 0)
            break;
        loaded.push_back(c);
    }
    // Steps over the whole record, not just the decoded part, so that the next value starts in the
    // right place after an early 0.
    m_position += bytes;
    text = std::move(loaded);
}

IArchive& CMemoryArchive::Serialize(std::vector<std::u16string>& strings) {
    if (m_mode) {
        WriteU32(static_cast<std::uint32_t>(strings.size()));
        for (const std::u16string& text : strings)
            WriteWideString(text);
        return *this;
    }
    const std::uint32_t count = ReadU32();
    // 4 is the length word alone: a record of length 0 is accepted and loads as an empty text.
    RequireRemaining(count, 4);
    std::vector<std::u16string> loaded;
    loaded.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        loaded.emplace_back();
        ReadWideString(loaded.back());
    }
    strings = std::move(loaded);
    return *this;
}

IArchive& CMemoryArchive::Serialize(std::vector<unsigned char>& bytes) {
    if (m_mode) {
        WriteU32(static_cast<std::uint32_t>(bytes.size()));
        // The layout equals that of one block of bytes, but WriteBytes is virtual and an override
        // sees one call for each byte. Loading mirrors this.
        for (unsigned char b : bytes)
            WriteBytes(&b, 1);
        return *this;
    }
    const std::uint32_t count = ReadU32();
    RequireRemaining(count, 1);
    std::vector<unsigned char> loaded;
    loaded.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char b;
        ReadBytes(&b, 1);
        loaded.push_back(b);
    }
    bytes = std::move(loaded);
    return *this;
}

IArchive& CMemoryArchive::Serialize(RawBlock& block) {
    if (m_mode) {
        const std::uint32_t size = static_cast<std::uint32_t>(block.size);
        WriteU32(size);
        WriteBytes(block.data, size);
        return *this;
    }
    const std::uint32_t size = ReadU32();
    // A stored size beyond the block would overrun the caller's memory.
    if (size > block.size)
        ThrowOutOfRange();
    ReadBytes(block.data, size);
    // The caller learns the loaded size here. A block used for another load needs its size set
    // back to the capacity of its memory first.
    block.size = size;
    return *this;
}

IArchive& CMemoryArchive::Serialize(std::u16string& text) {
    if (m_mode)
        WriteWideString(text);
    else
        ReadWideString(text);
    return *this;
}

namespace {

// Keeps the bit pattern and not the numeric value: 1.0f becomes 0x3F800000, and an int16 of -1
// becomes 0xFFFF without sign extension. T must be 2, 4 or 8 bytes wide.
template <class T> std::uint64_t ToBits(T value) {
    if constexpr (sizeof(T) == 8)
        return std::bit_cast<std::uint64_t>(value);
    else if constexpr (sizeof(T) == 4)
        return std::bit_cast<std::uint32_t>(value);
    else
        return std::bit_cast<std::uint16_t>(value);
}

template <class T> T FromBits(std::uint64_t bits) {
    if constexpr (sizeof(T) == 8)
        return std::bit_cast<T>(bits);
    else if constexpr (sizeof(T) == 4)
        return std::bit_cast<T>(static_cast<std::uint32_t>(bits));
    else
        return std::bit_cast<T>(static_cast<std::uint16_t>(bits));
}

} // namespace

// One body serves the fixed-width types; sizeof(Type) sets the bytes on both sides, so changing a
// type's width changes the stored format.
#define ENGINE_ARCHIVE_VALUE(Type)                                                                                     \
    IArchive& CMemoryArchive::Serialize(Type& value) {                                                                 \
        if (m_mode)                                                                                                    \
            WriteUnsigned(ToBits(value), sizeof(Type));                                                                \
        else                                                                                                           \
            value = FromBits<Type>(ReadUnsigned(sizeof(Type)));                                                        \
        return *this;                                                                                                  \
    }

// ArchiveLong and ArchiveULong are distinct types for overload choice, yet take the same 4 bytes
// as the 32-bit integers.
ENGINE_ARCHIVE_VALUE(double)
ENGINE_ARCHIVE_VALUE(float)
ENGINE_ARCHIVE_VALUE(std::int64_t)
ENGINE_ARCHIVE_VALUE(std::uint64_t)
ENGINE_ARCHIVE_VALUE(ArchiveLong)
ENGINE_ARCHIVE_VALUE(ArchiveULong)
ENGINE_ARCHIVE_VALUE(std::uint32_t)
ENGINE_ARCHIVE_VALUE(std::int32_t)
ENGINE_ARCHIVE_VALUE(std::uint16_t)
ENGINE_ARCHIVE_VALUE(std::int16_t)

#undef ENGINE_ARCHIVE_VALUE
