#pragma once
// The synchronous reader of the Windows Media runtime, as the Windows Media
// splitter uses it: the reader, its profile, stream configurations, media
// properties, header attributes and sample buffers. The runtime is a library
// loaded at run time whose "WMCreateSyncReader" export makes the reader;
// this system ships none, so only what a library would serve is declared.
// The ids are our own constants.

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/types.h"

using QWORD = std::uint64_t;

constexpr IID WmInterfaceId(std::uint16_t n) {
    return {0x776D7249, n, 0x4D46, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
}

inline constexpr IID IID_INSSBuffer = WmInterfaceId(1);
inline constexpr IID IID_IWMMediaProps = WmInterfaceId(2);
inline constexpr IID IID_IWMStreamConfig = WmInterfaceId(3);
inline constexpr IID IID_IWMProfile = WmInterfaceId(4);
inline constexpr IID IID_IWMHeaderInfo = WmInterfaceId(5);
inline constexpr IID IID_IWMSyncReader = WmInterfaceId(6);

// The media type a stream describes: the shape of AM_MEDIA_TYPE; the
// format block follows the record in the same buffer.
struct WM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    std::uint32_t lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    std::uint32_t cbFormat;
    BYTE* pbFormat;
};

enum WMT_STREAM_SELECTION { WMT_OFF = 0, WMT_CLEANPOINT_ONLY = 1, WMT_ON = 2 };

enum WMT_ATTR_DATATYPE {
    WMT_TYPE_DWORD = 0,
    WMT_TYPE_STRING = 1,
    WMT_TYPE_BINARY = 2,
    WMT_TYPE_BOOL = 3,
    WMT_TYPE_QWORD = 4,
    WMT_TYPE_WORD = 5,
    WMT_TYPE_GUID = 6,
};

// Rights asked of a new reader.
inline constexpr DWORD WMT_RIGHT_PLAYBACK = 1;

// Flags of a sample from GetNextSample.
inline constexpr DWORD WM_SF_CLEANPOINT = 1;
inline constexpr DWORD WM_SF_DISCONTINUITY = 2;

class INSSBuffer : public IUnknown {
public:
    virtual HRESULT GetLength(DWORD* length) = 0;
    virtual HRESULT SetLength(DWORD length) = 0;
    virtual HRESULT GetMaxSize(DWORD* size) = 0;
    virtual HRESULT GetBuffer(BYTE** buffer) = 0;
    virtual HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;

protected:
    ~INSSBuffer() = default;
};

class IWMMediaProps : public IUnknown {
public:
    virtual HRESULT GetType(GUID* type) = 0;
    // A null type asks for the bytes that the record and its format need.
    virtual HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* bytes) = 0;
    virtual HRESULT SetMediaType(WM_MEDIA_TYPE* type) = 0;

protected:
    ~IWMMediaProps() = default;
};

class IWMStreamConfig : public IUnknown {
public:
    virtual HRESULT GetStreamType(GUID* type) = 0;
    virtual HRESULT GetStreamNumber(WORD* number) = 0;

protected:
    ~IWMStreamConfig() = default;
};

class IWMProfile : public IUnknown {
public:
    virtual HRESULT GetStreamCount(DWORD* count) = 0;
    virtual HRESULT GetStream(DWORD index, IWMStreamConfig** config) = 0;

protected:
    ~IWMProfile() = default;
};

class IWMHeaderInfo : public IUnknown {
public:
    // stream 0 asks for the file-wide attribute. A null value asks for its
    // length.
    virtual HRESULT GetAttributeByName(WORD* stream, const char16_t* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                       WORD* length) = 0;

protected:
    ~IWMHeaderInfo() = default;
};

class IStream;

class IWMSyncReader : public IUnknown {
public:
    virtual HRESULT Close() = 0;
    // duration 0 reads to the end.
    virtual HRESULT SetRange(QWORD start, std::int64_t duration) = 0;
    virtual HRESULT SetRangeByFrame(WORD stream, QWORD frame, std::int64_t framesToRead) = 0;
    // stream 0 takes the next sample of any stream.
    virtual HRESULT GetNextSample(WORD stream, INSSBuffer** sample, QWORD* sampleTime, QWORD* duration, DWORD* flags,
                                  DWORD* output, WORD* streamNumber) = 0;
    virtual HRESULT SetStreamsSelected(WORD count, WORD* numbers, WMT_STREAM_SELECTION* selections) = 0;
    // TRUE delivers the stream's samples as stored, without decoding.
    virtual HRESULT SetReadStreamSamples(WORD stream, BOOL compressed) = 0;
    virtual HRESULT GetMaxStreamSampleSize(WORD stream, DWORD* bytes) = 0;
    virtual HRESULT OpenStream(IStream* stream) = 0;

protected:
    ~IWMSyncReader() = default;
};

// The runtime's factory export.
using WMCreateSyncReaderFunction = HRESULT (*)(IUnknown* certificate, DWORD rights, IWMSyncReader** reader);
