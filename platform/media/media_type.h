#pragma once
// Media types: the AM_MEDIA_TYPE record passed across pins, CMediaType which
// owns its format block, and the video and wave format blocks read and
// written field by field (little-endian, packed) so that a format block is
// never a cast over bytes of unknown length.

#include <cstddef>
#include <cstdint>

#include "platform/audio/wave_format.h"
#include "platform/com/unknown.h"
#include "platform/gdi/gdi.h"
#include "platform/types.h"

using REFERENCE_TIME = std::int64_t;

struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    std::uint32_t lSampleSize;
    GUID formattype;
    IUnknown* pUnk; // always null here; kept for the record's shape
    std::uint32_t cbFormat;
    std::uint8_t* pbFormat; // task memory
};

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    std::uint32_t dwBitRate;
    std::uint32_t dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    platform::gdi::BITMAPINFOHEADER bmiHeader;
};

namespace platform::media {

inline constexpr std::size_t kBitmapInfoHeaderSize = 40;
inline constexpr std::size_t kVideoInfoHeaderSize = 88;

// Readers answer false when `size` is too small; writers write exactly the
// block's size.
bool ReadBitmapInfoHeader(const std::uint8_t* bytes, std::size_t size, gdi::BITMAPINFOHEADER* out);
void WriteBitmapInfoHeader(const gdi::BITMAPINFOHEADER& header, std::uint8_t* bytes);
bool ReadVideoInfoHeader(const std::uint8_t* bytes, std::size_t size, VIDEOINFOHEADER* out);
void WriteVideoInfoHeader(const VIDEOINFOHEADER& header, std::uint8_t* bytes);

// The format blocks of a media type, checked against its format type.
bool VideoInfoOf(const AM_MEDIA_TYPE& type, VIDEOINFOHEADER* out);
bool WaveFormatOf(const AM_MEDIA_TYPE& type, WAVEFORMATEX* out);

// Frees the format block (and releases pUnk) and leaves the record empty.
void FreeMediaType(AM_MEDIA_TYPE& type);
// Deep copy; false (with `target` empty) when the format block cannot be had.
bool CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE& source);
// A task-memory record with a copy of `source`, freed by DeleteMediaType.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE& source);
void DeleteMediaType(AM_MEDIA_TYPE* type);

// A media type that owns its format block.
class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID& major);
    CMediaType(const AM_MEDIA_TYPE& other);
    CMediaType(const CMediaType& other);
    CMediaType& operator=(const AM_MEDIA_TYPE& other);
    CMediaType& operator=(const CMediaType& other);
    ~CMediaType();

    // Equal major type, subtype, format type and format bytes.
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }
    // A valid type has a major type.
    bool IsValid() const;
    // True when major type, subtype or format type may be anything.
    bool IsPartiallySpecified() const;
    // Matches `partial`, whose null ids are wildcards.
    bool MatchesPartial(const CMediaType& partial) const;

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID& type) { majortype = type; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID& type) { subtype = type; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID& type) { formattype = type; }
    void SetSampleSize(std::uint32_t size);
    std::uint32_t GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }
    void SetVariableSize() { bFixedSizeSamples = 0; }
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }

    // Replaces the format block with a copy of `length` bytes.
    bool SetFormat(const std::uint8_t* format, std::uint32_t length);
    // A zero-filled block of `length` bytes; null when it cannot be had.
    std::uint8_t* AllocFormatBuffer(std::uint32_t length);
    std::uint8_t* Format() const { return pbFormat; }
    std::uint32_t FormatLength() const { return cbFormat; }
    void ResetFormatBuffer();
    void InitMediaType();

private:
    bool Assign(const AM_MEDIA_TYPE& other);
};

} // namespace platform::media
