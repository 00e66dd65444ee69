/*
 * Writes a script value to an archive and rebuilds it from there. A value is a fixed-size header,
 * which also carries small data inline, followed by a second block when the data lies outside the
 * value. SaveValue compacts the value and writes both parts; LoadValue checks the header, then the
 * amount of data, and allocates after that. Any disagreement ends in ThrowDamagedRecord, and the
 * caller's holder is replaced at the very end, so a failed load leaves it as it was.
 */
#include "script/vm/value_container.h"

#include <algorithm>
#include <cstring>

#include "core/errors/exception.h"
#include "script/vm/value_pool.h"

std::uint64_t RemainingBytes(IArchive& archive) {
    const smart_ptr<unsigned char>& buffer = archive.GetBuffer();
    const std::uint64_t capacity = buffer.IsEmpty() ? 0 : static_cast<std::uint64_t>(buffer.GetCount());
    const std::uint64_t position = archive.GetPosition();
    // A position at or past the end gives 0, where a plain subtraction would wrap to a huge
    // number.
    return capacity > position ? capacity - position : 0;
}

void RequireRemaining(IArchive& archive, std::uint64_t count, std::uint64_t minBytes) {
    // Dividing avoids the overflow that count times minBytes could cause. With 100 bytes left and
    // 24 per item, 4 items pass and 5 throw. minBytes must not be zero.
    if (count > RemainingBytes(archive) / minBytes)
        ThrowDamagedRecord();
}

void ThrowDamagedRecord() {
    throw smart_ptr_exception(2);
}

namespace {

// Stores the lowest byte first on every machine: 0x0102 becomes 2, 1, 0, 0. GetU32 is the inverse.
void PutU32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t GetU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A record whose fields disagree with its type cannot become a value.
void CheckHeader(const ValueRecordHeader& h, std::uint64_t byteLength) {
    switch (h.type) {
    case VariableType_Integer:
    case VariableType_Float:
        if (h.length != 8)
            ThrowDamagedRecord();
        break;
    case VariableType_String:
        // The length is in bytes and includes the two-byte terminator, so an empty string has
        // length 2. EndsWithZeroUnit relies on this minimum when it reads the last two bytes.
        if (h.length < 2 || h.length % 2 != 0)
            ThrowDamagedRecord();
        break;
    case VariableType_Bytes:
    case VariableType_Array:
    case VariableType_Object:
        break;
    case VariableType_Reference:
        if (h.length != 1)
            ThrowDamagedRecord();
        break;
    default:
        ThrowDamagedRecord();
    }
    if (h.capacity < variable::kInlineSize || byteLength > h.capacity)
        ThrowDamagedRecord();
}

bool EndsWithZeroUnit(const unsigned char* data, std::uint32_t length) {
    return data[length - 2] == 0 && data[length - 1] == 0;
}

} // namespace

int CScriptValueContainer::SaveValue(IArchive& archive, const smart_ptr<variable>& holder) {
    variable& value = holder.Get();
    // Must come before the header is taken, because compacting may change the fields the header
    // records.
    value.Compact();
    const ValueRecordHeader h = value.GetRecordHeader();
    unsigned char header[ValueRecordHeader::kSize];
    PutU32(header, static_cast<std::uint32_t>(h.type));
    PutU32(header + 4, h.subType);
    PutU32(header + 8, h.length);
    PutU32(header + 12, h.capacity);
    std::memcpy(header + 16, h.inlineData, sizeof h.inlineData);
    RawBlock headerBlock{header, sizeof header};
    archive.Serialize(headerBlock);
    // The second block is optional; LoadValue expects it when the capacity exceeds kInlineSize.
    if (value.HasOutsideData()) {
        RawBlock data{const_cast<void*>(value.GetData()), value.GetByteLength()};
        archive.Serialize(data);
    }
    return 1;
}

int CScriptValueContainer::LoadValue(IArchive& archive, smart_ptr<variable>& holder) {
    if (archive.IsStoring())
        return 1;
    unsigned char header[ValueRecordHeader::kSize];
    RawBlock headerBlock{header, sizeof header};
    archive.Serialize(headerBlock);
    if (headerBlock.size != sizeof header)
        ThrowDamagedRecord();
    ValueRecordHeader h;
    h.type = static_cast<std::int32_t>(GetU32(header));
    h.subType = GetU32(header + 4);
    h.length = GetU32(header + 8);
    h.capacity = GetU32(header + 12);
    std::memcpy(h.inlineData, header + 16, sizeof h.inlineData);
    // Index types count entries of 4 bytes, so a length of 3 means 12 bytes. The multiplication is
    // done in 64 bits, as a large stored length would overflow 32.
    const std::uint64_t byteLength =
        variable::IsIndexType(h.type) ? 4 * static_cast<std::uint64_t>(h.length) : h.length;
    CheckHeader(h, byteLength);

    void* outside = nullptr;
    if (h.capacity > variable::kInlineSize) {
        // The data must be in the archive before anything is allocated for it.
        if (byteLength > RemainingBytes(archive))
            ThrowDamagedRecord();
        // The buffer is sized by the data, not by a stored capacity that
        // nothing bounds.
        const std::uint64_t fitted = std::max<std::uint64_t>((byteLength + 3) / 4 * 4, variable::kInlineSize + 4);
        // Rounds the data up to a multiple of 4, so 10 bytes need 12, but stays above kInlineSize
        // so the value still counts as having outside data. CheckHeader has ensured that the
        // stored capacity covers the data, so the smaller of the two does as well.
        h.capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(h.capacity, fitted));
        outside = variable::AllocateRecordBuffer(h.capacity);
        try {
            RawBlock data{outside, h.capacity};
            archive.Serialize(data);
            // After reading, size holds the number of bytes that arrived; a short or long block
            // does not match the header.
            if (data.size != byteLength)
                ThrowDamagedRecord();
            if (h.type == VariableType_String && !EndsWithZeroUnit(static_cast<unsigned char*>(outside), h.length))
                ThrowDamagedRecord();
        } catch (...) {
            variable::FreeRecordBuffer(outside);
            throw;
        }
    } else if (h.type == VariableType_String && !EndsWithZeroUnit(h.inlineData, h.length)) {
        ThrowDamagedRecord();
    }

    // Only index types are created with an owning heap; other values get null.
    IScriptHeap* owner = variable::IsIndexType(h.type) ? m_owner : nullptr;
    smart_ptr<variable> loaded;
    try {
        loaded = CreateValue(owner, h, outside);
    } catch (...) {
        // The buffer still belongs to this method until CreateValue returns, so it is freed when
        // that call throws.
        variable::FreeRecordBuffer(outside);
        throw;
    }
    holder = std::move(loaded);
    return 1;
}
