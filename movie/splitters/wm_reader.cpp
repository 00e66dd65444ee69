// CWmReader: opening a file through the runtime's synchronous reader, the
// streams' media types and attributes, and moving samples.
#include "movie/splitters/wm_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/media/media_guids.h"
#include "platform/media/media_interfaces.h"

namespace {

// Releases an interface when the scope ends.
template <class T> struct WmReleaser {
    // unique_ptr calls this only for a non-null pointer, so a holder made from a query that gave
    // nothing releases nothing.
    void operator()(T* p) const { p->Release(); }
};
template <class T> using WmHeld = std::unique_ptr<T, WmReleaser<T>>;

// An 8-byte attribute value, little-endian.
std::uint64_t WmQwordOf(const BYTE* value) {
    // Built from the highest byte down, so the result does not depend on the machine's byte order:
    // the bytes 10 27 followed by six zeros give 0x2710, which is 10000.
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | value[i];
    return v;
}

// Asks for an 8-byte attribute of the stream, then of the whole file.
HRESULT WmQwordAttribute(IWMHeaderInfo* header, std::uint16_t stream, const char16_t* name, std::uint64_t* value) {
    BYTE bytes[8] = {};
    WMT_ATTR_DATATYPE type = WMT_TYPE_QWORD;
    WORD length = sizeof bytes;
    WORD number = stream;
    HRESULT hr = header->GetAttributeByName(&number, name, &type, bytes, &length);
    if (FAILED(hr)) {
        // The call takes the stream number and the length by pointer and may write to both, so
        // they are set afresh before the second query. Number 0 stands for the file as a whole.
        number = 0;
        length = sizeof bytes;
        hr = header->GetAttributeByName(&number, name, &type, bytes, &length);
    }
    if (SUCCEEDED(hr))
        *value = WmQwordOf(bytes);
    return hr;
}

} // namespace

CWmReader::CWmReader() {
    GetDllApiTable(&m_api);
    LoadRuntime();
}

CWmReader::CWmReader(const DllApiTable& api) : m_api(api) {
    LoadRuntime();
}

CWmReader::~CWmReader() {
    // The reader's code lives in the runtime library, so the reader has to be released before the
    // library is unloaded.
    Close();
    if (m_module != nullptr && m_api.FreeLibrary != nullptr)
        m_api.FreeLibrary(m_module);
    m_module = nullptr;
}

void CWmReader::LoadRuntime() {
    // A failed load is not reported here: m_module stays null, HasLibrary answers false and Open
    // returns E_FAIL.
    if (m_api.LoadLibraryW != nullptr)
        m_module = m_api.LoadLibraryW(u"wmvcore.dll");
}

void CWmReader::ClearStream(WmStreamInfo* info) {
    info->number = 0;
    info->maxSampleBytes = 0;
    info->frameCount = 0;
    info->duration = 0;
    info->type.InitMediaType();
}

// Open calls this first and again when it fails, so it has to cope with no reader at all and with
// one whose stream was never opened.
void CWmReader::Close() {
    ClearStream(&m_video);
    ClearStream(&m_audio);
    m_frameCount = m_duration = 0;
    if (m_reader != nullptr) {
        m_reader->Close();
        m_reader->Release();
        m_reader = nullptr;
    }
}

// Each step runs only while hr holds a success, so the first failure falls through to the one
// clean-up below. A file with neither an audio nor a video stream still opens, with both stream
// numbers, the duration and the frame count at 0.
HRESULT CWmReader::Open(IStream* stream) {
    Close();
    if (stream == nullptr)
        return E_POINTER;
    if (m_module == nullptr)
        return E_FAIL;
    const auto create =
        m_api.GetProcAddress != nullptr
            ? reinterpret_cast<WMCreateSyncReaderFunction>(m_api.GetProcAddress(m_module, "WMCreateSyncReader"))
            : nullptr;
    if (create == nullptr)
        return E_NOTIMPL;
    HRESULT hr = create(nullptr, WMT_RIGHT_PLAYBACK, &m_reader);
    if (SUCCEEDED(hr) && m_reader == nullptr)
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        hr = m_reader->OpenStream(stream);
    if (SUCCEEDED(hr))
        hr = EnumerateStreams();
    IWMHeaderInfo* rawHeader = nullptr;
    if (SUCCEEDED(hr))
        hr = m_reader->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&rawHeader));
    if (SUCCEEDED(hr) && rawHeader == nullptr)
        hr = E_NOINTERFACE;
    const WmHeld<IWMHeaderInfo> header(rawHeader);
    if (SUCCEEDED(hr) && m_video.number != 0)
        hr = SetUpStream(header.get(), &m_video);
    if (SUCCEEDED(hr) && m_audio.number != 0)
        hr = SetUpStream(header.get(), &m_audio);
    if (FAILED(hr)) {
        // A reader that did not open is not left half set up.
        Close();
        return hr;
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The video stream's figures win where they are not 0, and the audio stream's fill in: with 0
    // video frames and 500 audio ones, m_frameCount is 500. Duration and count are chosen
    // separately, so they can come from different streams.
    std::uint64_t duration = m_audio.duration;
    if (m_video.duration != 0)
        duration = m_video.duration;
    std::uint64_t frames = m_audio.frameCount;
    if (m_video.frameCount != 0)
        frames = m_video.frameCount;
    // The unsigned figures are capped before the cast: a value above 2^63 - 1 becomes 2^63 - 1
    // instead of a negative number.
    m_duration = static_cast<std::int64_t>(duration < kMax ? duration : kMax);
    m_frameCount = static_cast<std::int64_t>(frames < kMax ? frames : kMax);
    return S_OK;
}

// Notes at most one audio and one video stream. A later stream of the same kind overwrites an
// earlier one, so the last in the profile is the one used; streams of other kinds are skipped.
HRESULT CWmReader::EnumerateStreams() {
    IWMProfile* rawProfile = nullptr;
    HRESULT hr = m_reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&rawProfile));
    if (FAILED(hr))
        return hr;
    if (rawProfile == nullptr)
        return E_NOINTERFACE;
    const WmHeld<IWMProfile> profile(rawProfile);
    DWORD count = 0;
    hr = profile->GetStreamCount(&count);
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
        IWMStreamConfig* rawConfig = nullptr;
        hr = profile->GetStream(i, &rawConfig);
        if (SUCCEEDED(hr) && rawConfig == nullptr)
            hr = E_FAIL;
        if (FAILED(hr))
            break;
        const WmHeld<IWMStreamConfig> config(rawConfig);
        WORD number = 0;
        GUID kind{};
        hr = config->GetStreamNumber(&number);
        if (SUCCEEDED(hr))
            hr = config->GetStreamType(&kind);
        if (FAILED(hr))
            break;
        WmStreamInfo* target = nullptr;
        if (kind == MEDIATYPE_Audio)
            target = &m_audio;
        else if (kind == MEDIATYPE_Video)
            target = &m_video;
        if (target == nullptr)
            continue;
        IWMMediaProps* rawProps = nullptr;
        hr = config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&rawProps));
        if (SUCCEEDED(hr) && rawProps == nullptr)
            hr = E_NOINTERFACE;
        if (FAILED(hr))
            break;
        const WmHeld<IWMMediaProps> props(rawProps);
        hr = ConvertMediaType(props.get(), kind, &target->type);
        // Set last, after the type has been converted, since a non-zero number is what the rest of
        // the class takes to mean that the stream exists.
        if (SUCCEEDED(hr))
            target->number = number;
    }
    return hr;
}

// Asks twice: first without a buffer to learn the size, then with one of that size. The record's
// fields are copied into type, because its format block lies in the local buffer and goes away
// with it.
HRESULT CWmReader::ConvertMediaType(IWMMediaProps* props, const GUID& major, platform::media::CMediaType* type) {
    DWORD bytes = 0;
    HRESULT hr = props->GetMediaType(nullptr, &bytes);
    if (FAILED(hr))
        return hr;
    if (bytes < sizeof(WM_MEDIA_TYPE))
        return E_FAIL;
    // Aligned for the record at its start.
    const std::size_t units = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    // The size was rounded up to whole units: with 16-byte units, 90 bytes give (90 + 15) / 16 = 6
    // units, or 96 bytes.
    const auto buffer = std::make_unique<std::max_align_t[]>(units);
    auto* wm = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.get());
    const DWORD capacity = bytes;
    hr = props->GetMediaType(wm, &bytes);
    if (FAILED(hr))
        return hr;
    // The format block must lie within the bytes the runtime filled in.
    if (wm->cbFormat != 0) {
        const auto first = reinterpret_cast<std::uintptr_t>(buffer.get());
        const std::uintptr_t end = first + std::min(capacity, bytes);
        const auto block = reinterpret_cast<std::uintptr_t>(wm->pbFormat);
        // The length is compared with what is left after the block's start, since adding it to the
        // address could wrap. In a record of 120 bytes with the block at offset 100, a cbFormat of
        // 20 passes and 21 fails.
        if (wm->pbFormat == nullptr || block < first || block > end || wm->cbFormat > end - block)
            return E_FAIL;
    }
    type->InitMediaType();
    type->SetType(major);
    type->SetSubtype(wm->subtype);
    type->bFixedSizeSamples = wm->bFixedSizeSamples;
    type->SetTemporalCompression(wm->bTemporalCompression);
    type->lSampleSize = wm->lSampleSize;
    type->SetFormatType(wm->formattype);
    // The type holds its own reference.
    type->pUnk = wm->pUnk;
    if (type->pUnk != nullptr)
        type->pUnk->AddRef();
    if (wm->cbFormat != 0 && !type->SetFormat(wm->pbFormat, wm->cbFormat))
        return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT CWmReader::SetUpStream(IWMHeaderInfo* header, WmStreamInfo* info) {
    if (info->number == 0)
        return E_INVALIDARG;
    WORD number = info->number;
    WMT_STREAM_SELECTION selection = WMT_ON;
    HRESULT hr = m_reader->SetStreamsSelected(1, &number, &selection);
    if (FAILED(hr))
        return hr;
    // The splitter hands on the stream as stored; decoders follow it.
    hr = m_reader->SetReadStreamSamples(info->number, 1);
    if (FAILED(hr))
        return hr;
    DWORD largest = 0;
    hr = m_reader->GetMaxStreamSampleSize(info->number, &largest);
    if (FAILED(hr))
        return hr;
    info->maxSampleBytes = largest;
    // The duration is required: if neither the stream nor the file has it, Open fails. The frame
    // count below is optional and falls back to 0, which makes Open and SeekToFrame turn to the
    // audio stream.
    hr = WmQwordAttribute(header, info->number, u"Duration", &info->duration);
    if (FAILED(hr))
        return hr;
    std::uint64_t frames = 0;
    if (FAILED(WmQwordAttribute(header, info->number, u"NumberOfFrames", &frames)))
        frames = 0;
    info->frameCount = frames;
    return S_OK;
}

// Takes whatever sample comes next in the file, so a call fills at most one of the two samples,
// and filled tells which. A sample from a stream not in use is dropped and gives S_OK with filled
// at 0, so the caller has to read again.
HRESULT CWmReader::ReadSample(IMediaSample* video, IMediaSample* audio, std::uint32_t* filled) {
    if (filled == nullptr)
        return E_POINTER;
    *filled = 0;
    if (m_reader == nullptr)
        return E_FAIL;
    INSSBuffer* rawBuffer = nullptr;
    QWORD time = 0;
    QWORD duration = 0;
    DWORD flags = 0;
    DWORD output = 0;
    WORD number = 0;
    // Stream 0 asks for the next sample of any selected stream; number then says which stream it
    // came from.
    const HRESULT hr = m_reader->GetNextSample(0, &rawBuffer, &time, &duration, &flags, &output, &number);
    if (FAILED(hr)) {
        if (rawBuffer != nullptr)
            rawBuffer->Release();
        return hr;
    }
    const WmHeld<INSSBuffer> buffer(rawBuffer);
    IMediaSample* target = nullptr;
    std::uint32_t bit = 0;
    bool known = false;
    if (m_video.number != 0 && number == m_video.number) {
        known = true;
        target = video;
        bit = kMediaReaderVideoFilled;
    } else if (m_audio.number != 0 && number == m_audio.number) {
        known = true;
        target = audio;
        bit = kMediaReaderAudioFilled;
    }
    if (target == nullptr)
        return known ? E_INVALIDARG : S_OK;
    if (buffer == nullptr)
        return E_FAIL;
    BYTE* data = nullptr;
    DWORD length = 0;
    HRESULT step = buffer->GetBufferAndLength(&data, &length);
    if (FAILED(step))
        return step;
    std::uint8_t* into = nullptr;
    step = target->GetPointer(&into);
    if (FAILED(step))
        return step;
    const std::int32_t size = target->GetSize();
    // Checked before the copy: 5000 bytes offered to a 4096-byte sample fail with E_OUTOFMEMORY,
    // and nothing is written.
    if (size < 0 || length > static_cast<std::uint32_t>(size))
        return E_OUTOFMEMORY;
    if (length != 0 && (data == nullptr || into == nullptr))
        return E_POINTER;
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(time);
    REFERENCE_TIME end = static_cast<REFERENCE_TIME>(time + duration);
    if (length != 0)
        std::memcpy(into, data, length);
    target->SetActualDataLength(static_cast<std::int32_t>(length));
    if ((flags & WM_SF_CLEANPOINT) != 0)
        target->SetSyncPoint(1);
    if ((flags & WM_SF_DISCONTINUITY) != 0)
        target->SetDiscontinuity(1);
    target->SetMediaTime(&start, &end);
    target->SetTime(&start, &end);
    target->SetPreroll(0);
    *filled = bit;
    return S_OK;
}

HRESULT CWmReader::SeekToTime(std::int64_t start, const std::int64_t* stop) {
    if (m_reader == nullptr)
        return E_FAIL;
    // The runtime takes a length, not an end: start 20000000 and stop 50000000 give 30000000.
    // Without a stop the length is 0, which reads to the end.
    return m_reader->SetRange(static_cast<QWORD>(start), stop != nullptr ? *stop - start : 0);
}

HRESULT CWmReader::SeekToFrame(std::int64_t startFrame, const std::int64_t* stopFrame) {
    if (m_reader == nullptr)
        return E_FAIL;
    const std::uint16_t stream = m_video.frameCount != 0 ? m_video.number : m_audio.number;
    return m_reader->SetRangeByFrame(stream, static_cast<QWORD>(startFrame),
                                     stopFrame != nullptr ? *stopFrame - startFrame : 0);
}

HRESULT CWmReader::GetVideoFormat(AM_MEDIA_TYPE** type, std::uint32_t* maxSampleBytes) {
    return AnswerFormat(m_video.number != 0, &m_video.type, m_video.maxSampleBytes, type, maxSampleBytes);
}

HRESULT CWmReader::GetAudioFormat(AM_MEDIA_TYPE** type, std::uint32_t* maxSampleBytes) {
    return AnswerFormat(m_audio.number != 0, &m_audio.type, m_audio.maxSampleBytes, type, maxSampleBytes);
}
