// Media type records, copies and format blocks.

#include "platform/media/media_type.h"

#include <cstring>

#include "platform/com/task_memory.h"
#include "platform/media/media_guids.h"

namespace platform::media {
namespace {

// Converts packed little-endian video format blocks to and from structs, and manages who owns the
// memory behind media type records. Bytes pass through small get and put helpers, so struct
// padding, alignment and host byte order do not matter. CopyMediaType makes the deep copy on which
// CreateMediaType and CMediaType build, and FreeMediaType gives up what a record owns. CMediaType
// obtains a new format block before it drops the old one, so a failed allocation leaves the object
// as it was.
std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t Get16(const std::uint8_t* p) {
    // The bytes are widened to int for the shift, so the result is narrowed back: 0x34, 0x12 gives
    // 0x1234.
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    // Lowest byte first: 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Reads 16 bytes. The casts to signed keep negative coordinates, so FF FF FF FF comes back as -1.
void GetRect(const std::uint8_t* p, RECT* r) {
    r->left = static_cast<std::int32_t>(Get32(p));
    r->top = static_cast<std::int32_t>(Get32(p + 4));
    r->right = static_cast<std::int32_t>(Get32(p + 8));
    r->bottom = static_cast<std::int32_t>(Get32(p + 12));
}
void PutRect(std::uint8_t* p, const RECT& r) {
    Put32(p, static_cast<std::uint32_t>(r.left));
    Put32(p + 4, static_cast<std::uint32_t>(r.top));
    Put32(p + 8, static_cast<std::uint32_t>(r.right));
    Put32(p + 12, static_cast<std::uint32_t>(r.bottom));
}

// The starting state of a CMediaType: all fields zero except for a fixed sample size of one byte.
AM_MEDIA_TYPE EmptyType() {
    AM_MEDIA_TYPE t{};
    t.bFixedSizeSamples = 1;
    t.lSampleSize = 1;
    return t;
}

} // namespace

bool ReadBitmapInfoHeader(const std::uint8_t* bytes, std::size_t size, gdi::BITMAPINFOHEADER* out) {
    // This one check covers every read below, the last of which ends at byte 40. On failure `out`
    // is left untouched.
    if (bytes == nullptr || out == nullptr || size < kBitmapInfoHeaderSize)
        return false;
    out->biSize = Get32(bytes);
    out->biWidth = static_cast<std::int32_t>(Get32(bytes + 4));
    out->biHeight = static_cast<std::int32_t>(Get32(bytes + 8));
    out->biPlanes = Get16(bytes + 12);
    out->biBitCount = Get16(bytes + 14);
    out->biCompression = Get32(bytes + 16);
    out->biSizeImage = Get32(bytes + 20);
    out->biXPelsPerMeter = static_cast<std::int32_t>(Get32(bytes + 24));
    out->biYPelsPerMeter = static_cast<std::int32_t>(Get32(bytes + 28));
    out->biClrUsed = Get32(bytes + 32);
    out->biClrImportant = Get32(bytes + 36);
    return true;
}

// There is no length to check, so the caller must supply at least kBitmapInfoHeaderSize bytes.
void WriteBitmapInfoHeader(const gdi::BITMAPINFOHEADER& h, std::uint8_t* bytes) {
    Put32(bytes, h.biSize);
    Put32(bytes + 4, static_cast<std::uint32_t>(h.biWidth));
    Put32(bytes + 8, static_cast<std::uint32_t>(h.biHeight));
    Put16(bytes + 12, h.biPlanes);
    Put16(bytes + 14, h.biBitCount);
    Put32(bytes + 16, h.biCompression);
    Put32(bytes + 20, h.biSizeImage);
    Put32(bytes + 24, static_cast<std::uint32_t>(h.biXPelsPerMeter));
    Put32(bytes + 28, static_cast<std::uint32_t>(h.biYPelsPerMeter));
    Put32(bytes + 32, h.biClrUsed);
    Put32(bytes + 36, h.biClrImportant);
}

bool ReadVideoInfoHeader(const std::uint8_t* bytes, std::size_t size, VIDEOINFOHEADER* out) {
    if (bytes == nullptr || out == nullptr || size < kVideoInfoHeaderSize)
        return false;
    GetRect(bytes, &out->rcSource);
    GetRect(bytes + 16, &out->rcTarget);
    out->dwBitRate = Get32(bytes + 32);
    out->dwBitErrorRate = Get32(bytes + 36);
    // The 64-bit time is stored as two 32-bit halves, low half first. The high half is widened
    // before the shift, as shifting a 32-bit value by 32 is undefined.
    out->AvgTimePerFrame =
        static_cast<REFERENCE_TIME>(std::uint64_t{Get32(bytes + 40)} | std::uint64_t{Get32(bytes + 44)} << 32);
    // Two rectangles of 16 bytes, two 32-bit rates and the 8-byte time make 48 bytes in front of
    // the bitmap header. The size is at least 88 here, so the subtraction cannot wrap and 40 bytes
    // remain.
    return ReadBitmapInfoHeader(bytes + 48, size - 48, &out->bmiHeader);
}

void WriteVideoInfoHeader(const VIDEOINFOHEADER& h, std::uint8_t* bytes) {
    PutRect(bytes, h.rcSource);
    PutRect(bytes + 16, h.rcTarget);
    Put32(bytes + 32, h.dwBitRate);
    Put32(bytes + 36, h.dwBitErrorRate);
    const auto avg = static_cast<std::uint64_t>(h.AvgTimePerFrame);
    Put32(bytes + 40, static_cast<std::uint32_t>(avg));
    Put32(bytes + 44, static_cast<std::uint32_t>(avg >> 32));
    WriteBitmapInfoHeader(h.bmiHeader, bytes + 48);
}

bool VideoInfoOf(const AM_MEDIA_TYPE& type, VIDEOINFOHEADER* out) {
    // The format type is tested first, because the bytes have this layout only under that id. A
    // missing or short block is refused by the reader.
    return type.formattype == FORMAT_VideoInfo && ReadVideoInfoHeader(type.pbFormat, type.cbFormat, out);
}

bool WaveFormatOf(const AM_MEDIA_TYPE& type, WAVEFORMATEX* out) {
    return type.formattype == FORMAT_WaveFormatEx && type.pbFormat != nullptr &&
           ReadWaveFormat(type.pbFormat, type.cbFormat, out);
}

// Drops the format block and pUnk but leaves the ids and sample fields alone; InitMediaType resets
// those as well. Clearing the pointers makes a second call harmless.
void FreeMediaType(AM_MEDIA_TYPE& type) {
    if (type.pbFormat != nullptr)
        com::CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk != nullptr) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

// Overwrites `target` without freeing what it held, so it must be a record that owns nothing;
// uninitialised memory will do.
bool CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE& source) {
    if (target == nullptr)
        return false;
    *target = source;
    // The plain assignment above also copied the source's block pointer. It is cleared at once so
    // that two records do not end up owning one block.
    target->pbFormat = nullptr;
    target->cbFormat = 0;
    if (source.cbFormat != 0 && source.pbFormat != nullptr) {
        target->pbFormat = static_cast<std::uint8_t*>(com::CoTaskMemAlloc(source.cbFormat));
        if (target->pbFormat == nullptr) {
            // No reference has been added yet, so the pointer must go or a later free would
            // release one that the target does not hold.
            target->pUnk = nullptr;
            return false;
        }
        std::memcpy(target->pbFormat, source.pbFormat, source.cbFormat);
        target->cbFormat = source.cbFormat;
    }
    if (target->pUnk != nullptr)
        target->pUnk->AddRef();
    return true;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE& source) {
    auto* type = static_cast<AM_MEDIA_TYPE*>(com::CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (type == nullptr)
        return nullptr;
    if (!CopyMediaType(type, source)) {
        // A failed copy leaves nothing owned by the record, so freeing the record itself is
        // enough.
        com::CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr)
        return;
    // What the record owns has to go first, while its pointers can still be read.
    FreeMediaType(*type);
    com::CoTaskMemFree(type);
}

CMediaType::CMediaType() : AM_MEDIA_TYPE(EmptyType()) {}

CMediaType::CMediaType(const GUID& major) : CMediaType() {
    majortype = major;
}

// The default constructor runs first because Assign frees the current contents. If the copy fails,
// the object stays an empty type.
CMediaType::CMediaType(const AM_MEDIA_TYPE& other) : CMediaType() {
    Assign(other);
}

// The cast selects the AM_MEDIA_TYPE constructor; without it this one would delegate to itself.
CMediaType::CMediaType(const CMediaType& other) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(other)) {}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
    if (&other != this)
        Assign(other);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& other) {
    // Here too the cast picks the other overload and prevents endless recursion.
    return *this = static_cast<const AM_MEDIA_TYPE&>(other);
}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

bool CMediaType::Assign(const AM_MEDIA_TYPE& other) {
    AM_MEDIA_TYPE copy;
    if (!CopyMediaType(&copy, other))
        return false;
    FreeMediaType(*this);
    // A plain field copy hands the block and reference over to this object. The local record has
    // no destructor, so nothing is freed twice.
    static_cast<AM_MEDIA_TYPE&>(*this) = copy;
    return true;
}

// Sample size, the two flags and pUnk play no part. Lengths are compared before the bytes, so
// memcmp stays inside both blocks.
bool CMediaType::operator==(const CMediaType& other) const {
    if (majortype != other.majortype || subtype != other.subtype || formattype != other.formattype ||
        cbFormat != other.cbFormat)
        return false;
    return cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0;
}

bool CMediaType::IsValid() const {
    return majortype != GUID_NULL;
}

bool CMediaType::IsPartiallySpecified() const {
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

bool CMediaType::MatchesPartial(const CMediaType& partial) const {
    if (partial.majortype != GUID_NULL && partial.majortype != majortype)
        return false;
    if (partial.subtype != GUID_NULL && partial.subtype != subtype)
        return false;
    // A given format type also requires the same format block. A partial type with that id but no
    // block therefore does not match a type with an 88-byte block.
    if (partial.formattype != GUID_NULL) {
        if (partial.formattype != formattype || partial.cbFormat != cbFormat)
            return false;
        if (cbFormat != 0 && std::memcmp(pbFormat, partial.pbFormat, cbFormat) != 0)
            return false;
    }
    return true;
}

// Zero stands for variable size. lSampleSize then keeps its old value, but GetSampleSize reports
// 0.
void CMediaType::SetSampleSize(std::uint32_t size) {
    if (size == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = 1;
        lSampleSize = size;
    }
}

bool CMediaType::SetFormat(const std::uint8_t* format, std::uint32_t length) {
    if (length != 0 && format == nullptr)
        return false;
    if (length == 0) {
        ResetFormatBuffer();
        return true;
    }
    auto* block = static_cast<std::uint8_t*>(com::CoTaskMemAlloc(length));
    if (block == nullptr)
        return false;
    // Copied before the old block goes: the source may lie inside it.
    std::memcpy(block, format, length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return true;
}

// Null has two meanings: for length 0 the block has been dropped as asked, otherwise the
// allocation failed and the old block is still there.
std::uint8_t* CMediaType::AllocFormatBuffer(std::uint32_t length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    auto* block = static_cast<std::uint8_t*>(com::CoTaskMemAlloc(length));
    if (block == nullptr)
        return nullptr;
    std::memset(block, 0, length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return block;
}

// The format type id is left as it was, so callers who change the kind of format must set it
// themselves.
void CMediaType::ResetFormatBuffer() {
    if (pbFormat != nullptr)
        com::CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

void CMediaType::InitMediaType() {
    // Must come before the reset, which would otherwise overwrite the only pointer to the block.
    FreeMediaType(*this);
    static_cast<AM_MEDIA_TYPE&>(*this) = EmptyType();
}

} // namespace platform::media
