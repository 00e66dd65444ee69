// The decoder filter: compressed packets in, top-down RGB pictures or
// 16-bit PCM out. Decoding runs on the thread that delivers the packets
// (the splitter's output queue); pictures and sound before the start of a
// segment, which a seek to a key frame brings, are dropped.

#include "platform/media/codecs/codec_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/media/base_filter.h"
#include "platform/media/codecs/codec_support.h"
#include "platform/media/codecs/system_codecs.h"
#include "platform/media/media_errors.h"

namespace platform::media::codecs {
namespace {

// These are lower limits: DecideBufferSize raises a smaller request to them and keeps a larger
// one.
constexpr std::int32_t kVideoOutputBuffers = 3;
constexpr std::int32_t kAudioOutputBuffers = 8;

// Tells whether a codec belongs to the family a decoder kind takes. CodecPackets lets each codec
// through here, which leaves the choice to AllowedDecoder in AcceptsInput.
bool CodecFitsInput(DecoderInput input, bool video, AVCodecID id) {
    switch (input) {
    case DecoderInput::MpegPackets:
        return video ? (id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO)
                     : (id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3);
    case DecoderInput::WindowsMedia:
        return video ? (id == AV_CODEC_ID_WMV1 || id == AV_CODEC_ID_WMV2 || id == AV_CODEC_ID_WMV3)
                     : (id == AV_CODEC_ID_WMAV1 || id == AV_CODEC_ID_WMAV2);
    case DecoderInput::CodecPackets:
        return true;
    }
    return false;
}

class CCodecDecoder;

// The end that drives the filter: packets, end of stream, flushes and segments arrive here on the
// upstream thread, and each is worked off or passed to the output pin within the same call.
class CDecoderInput final : public CBaseInputPin {
public:
    CDecoderInput(CCodecDecoder* filter, CCritSec* lock, HRESULT* result);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT BreakConnect() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    // The same filter as m_filter in its full type. Not counted, since the filter owns the pin.
    CCodecDecoder* m_owner;
};

// Offers types made from the input's stream parameters, so it has nothing to offer until the input
// pin has a type.
class CDecoderOutput final : public CBaseOutputPin {
public:
    CDecoderOutput(CCodecDecoder* filter, CCritSec* lock, HRESULT* result);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

private:
    CCodecDecoder* m_owner;
};

// Joins the two pins to one codec context. m_filterLock guards connections and state changes,
// while m_streamLock guards the codec and its timing, so that decoding need not hold the filter
// lock. A plain decoder has its pins from construction; a wrapper gets them from Init.
class CCodecDecoder final : public CBaseFilter, public IDMOWrapperFilter {
public:
    // The base class gets the address of a lock that is not constructed yet, which works because
    // its constructor only stores the pointer.
    explicit CCodecDecoder(const DecoderKind& kind, bool wrapper)
        : CBaseFilter("CCodecDecoder", &m_filterLock, kind.clsid), m_kind(kind) {
        if (!wrapper)
            MakePins();
    }
    ~CCodecDecoder() override = default;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // Only a wrapper answers this interface, so Init cannot be reached by query on a decoder
        // whose kind is fixed.
        if (iid == IID_IDMOWrapperFilter && m_isWrapper)
            return GetInterface(static_cast<IDMOWrapperFilter*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }

    void MarkWrapper() { m_isWrapper = true; }

    // Turns an empty wrapper into a video or audio decoder. The object and the category must
    // agree, and nothing is changed when they do not.
    HRESULT Init(REFCLSID object, REFCLSID category) override {
        CAutoLock guard(m_filterLock);
        // Existing pins mean the kind is settled; a second Init would replace pins that may be
        // connected.
        if (m_input)
            return E_UNEXPECTED;
        if (object == kWmVideoDecoderObjectClsid) {
            if (category != kVideoDecoderCategory)
                return E_INVALIDARG;
            m_kind.video = true;
        } else if (object == kWmAudioDecoderObjectClsid) {
            if (category != kAudioDecoderCategory)
                return E_INVALIDARG;
            m_kind.video = false;
        } else {
            return REGDB_E_CLASSNOTREG;
        }
        m_kind.input = DecoderInput::WindowsMedia;
        MakePins();
        // The pin count went from 0 to 2, so pin enumerators opened earlier must notice that they
        // are out of date.
        IncrementPinVersion();
        return S_OK;
    }

    // The pins are made together, so the input pin stands for both: either 0 or 2.
    int GetPinCount() override { return m_input ? 2 : 0; }
    CBasePin* GetPin(int n) override {
        if (!m_input)
            return nullptr;
        if (n == 0)
            return m_input.get();
        if (n == 1)
            return m_output.get();
        return nullptr;
    }

    const DecoderKind& Kind() const { return m_kind; }
    bool HasInputType() const { return m_params.kind != AVMEDIA_TYPE_UNKNOWN; }
    const CodecParams& Params() const { return m_params; }

    // Checks from coarse to fine: major type, packet format, readable parameters, codec family,
    // and last whether a decoder may be used for the codec. CheckMediaType asks this without
    // opening anything, and OpenCodec asks again before it opens.
    bool AcceptsInput(const CMediaType& type, CodecParams* params) const {
        const GUID major = m_kind.video ? MEDIATYPE_Video : MEDIATYPE_Audio;
        if (type.majortype != major)
            return false;
        switch (m_kind.input) {
        case DecoderInput::MpegPackets:
            if (type.subtype != MEDIASUBTYPE_MPEG1Packet || type.formattype != FORMAT_CodecParameters)
                return false;
            break;
        case DecoderInput::CodecPackets:
            if (type.subtype != (m_kind.video ? MEDIASUBTYPE_CodecVideoPacket : MEDIASUBTYPE_CodecAudioPacket) ||
                type.formattype != FORMAT_CodecParameters)
                return false;
            break;
        // The subtype is not looked at here; the codec id read from the format block decides
        // below.
        case DecoderInput::WindowsMedia:
            if (type.formattype != (m_kind.video ? FORMAT_VideoInfo : FORMAT_WaveFormatEx))
                return false;
            break;
        }
        if (!ParamsOfMediaType(type, params))
            return false;
        return CodecFitsInput(m_kind.input, m_kind.video, params->codecId) &&
               AllowedDecoder(params->codecId) != nullptr;
    }

    // Replaces the codec only after the new one has opened, so a failure leaves the former context
    // and parameters in place.
    HRESULT OpenCodec(const CMediaType& type) {
        std::lock_guard<std::mutex> guard(m_streamLock);
        CodecParams params;
        if (!AcceptsInput(type, &params))
            return VFW_E_TYPE_NOT_ACCEPTED;
        CodecContextPtr context = OpenDecoder(params);
        if (!context)
            return VFW_E_TYPE_NOT_ACCEPTED;
        m_context = std::move(context);
        m_params = std::move(params);
        // The output's types are derived from these parameters, so lists opened before are stale.
        m_output->IncrementTypeVersion();
        return S_OK;
    }
    // Called through the input pin's BreakConnect, also after attempts that never opened a codec,
    // so it must work with nothing open. Clearing the parameters takes away the output pin's types
    // as well.
    void CloseCodec() {
        std::lock_guard<std::mutex> guard(m_streamLock);
        m_context.reset();
        m_params = CodecParams{};
        m_audioConverter.Reset();
    }

    HRESULT Decode(IMediaSample* sample);
    HRESULT Drain();
    // Waits for the packet in progress, then drops the frames the codec holds back. The codec
    // stays open, so decoding can resume at the new position.
    void Flush() {
        std::lock_guard<std::mutex> guard(m_streamLock);
        if (m_context)
            avcodec_flush_buffers(m_context.get());
        // The running time belongs to the old position; without this, a frame with no time stamp
        // would continue from there.
        m_nextTime = AV_NOPTS_VALUE;
        m_discontinuity = true;
    }
    CDecoderOutput* Output() const { return m_output.get(); }

private:
    // Input and output share the filter's lock, as the base classes expect of all pins of one
    // filter.
    void MakePins() {
        HRESULT hr = S_OK;
        m_input = std::make_unique<CDecoderInput>(this, &m_filterLock, &hr);
        m_output = std::make_unique<CDecoderOutput>(this, &m_filterLock, &hr);
    }
    // This and the two delivery methods expect the caller to hold m_streamLock. A null packet
    // drains the codec.
    HRESULT SendAndReceive(const AVPacket* packet);
    HRESULT DeliverVideo(const AVFrame& frame);
    HRESULT DeliverAudio(const AVFrame& frame);

    CCritSec m_filterLock;
    DecoderKind m_kind;
    bool m_isWrapper = false;
    std::unique_ptr<CDecoderInput> m_input;
    std::unique_ptr<CDecoderOutput> m_output;
    // Held while a packet is decoded, and by a flush once it is done.
    std::mutex m_streamLock;
    CodecParams m_params;
    CodecContextPtr m_context;
    VideoConverter m_videoConverter;
    AudioConverter m_audioConverter;
    // Kept between calls so that its memory is reused from frame to frame.
    std::vector<std::uint8_t> m_pcm;
    // Where the last frame ended, used as the start of a frame without a time stamp.
    // AV_NOPTS_VALUE means no frame has come since the start or a flush.
    REFERENCE_TIME m_nextTime = AV_NOPTS_VALUE;
    // True until the first sample after the start or a flush has been marked as a break in the
    // stream.
    bool m_discontinuity = true;
};

CDecoderInput::CDecoderInput(CCodecDecoder* filter, CCritSec* lock, HRESULT* result)
    : CBaseInputPin("CDecoderInput", filter, lock, result, u"In"), m_owner(filter) {}

HRESULT CDecoderInput::CheckMediaType(const CMediaType* type) {
    if (type == nullptr)
        return E_POINTER;
    CodecParams params;
    return m_owner->AcceptsInput(*type, &params) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDecoderInput::SetMediaType(const CMediaType* type) {
    // The base stores the type first, then the codec is opened for it. If opening fails, the
    // connection attempt fails and the base class clears the type again.
    HRESULT hr = CBaseInputPin::SetMediaType(type);
    if (FAILED(hr))
        return hr;
    return m_owner->OpenCodec(*type);
}

HRESULT CDecoderInput::BreakConnect() {
    // The codec lives exactly as long as the input's connection, so a later connection starts with
    // a new context.
    m_owner->CloseCodec();
    return CBaseInputPin::BreakConnect();
}

HRESULT CDecoderInput::Receive(IMediaSample* sample) {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    // Anything but S_OK, such as S_FALSE during a flush, goes back to the sender without the
    // packet being decoded.
    if (hr != S_OK)
        return hr;
    return m_owner->Decode(sample);
}

HRESULT CDecoderInput::EndOfStream() {
    // An end of stream that arrives during a flush or after a stop is swallowed, since it belongs
    // to data being thrown away.
    if (CheckStreaming() != S_OK)
        return S_OK;
    // Frames still held by the codec must go out before the end is announced. The result is not
    // looked at, so the end is passed on even when those frames could not be delivered.
    m_owner->Drain();
    return m_owner->Output()->DeliverEndOfStream();
}

HRESULT CDecoderInput::BeginFlush() {
    // This pin starts refusing packets before the flush is passed on, so no new ones enter the
    // codec meanwhile.
    CBaseInputPin::BeginFlush();
    return m_owner->Output()->DeliverBeginFlush();
}

HRESULT CDecoderInput::EndFlush() {
    // The codec is emptied and downstream reopened while this pin still refuses packets. Were the
    // base called first, a new packet could be decoded and then lost in the flush.
    m_owner->Flush();
    m_owner->Output()->DeliverEndFlush();
    return CBaseInputPin::EndFlush();
}

HRESULT CDecoderInput::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBasePin::NewSegment(start, stop, rate);
    // Only passed on. The decoder does not use the start itself, because sample times count from
    // it and a negative time means before the segment.
    return m_owner->Output()->DeliverNewSegment(start, stop, rate);
}

CDecoderOutput::CDecoderOutput(CCodecDecoder* filter, CCritSec* lock, HRESULT* result)
    : CBaseOutputPin("CDecoderOutput", filter, lock, result, u"Out"), m_owner(filter) {}

// For video, each output format takes one position with the stream's own size; for audio there is
// a single PCM type at position 0.
HRESULT CDecoderOutput::GetMediaType(int position, CMediaType* type) {
    if (position < 0)
        return E_INVALIDARG;
    if (type == nullptr)
        return E_POINTER;
    if (!m_owner->HasInputType())
        return VFW_S_NO_MORE_ITEMS;
    const CodecParams& params = m_owner->Params();
    if (params.kind == AVMEDIA_TYPE_VIDEO) {
        const auto& formats = VideoOutputFormats();
        if (position >= static_cast<int>(formats.size()))
            return VFW_S_NO_MORE_ITEMS;
        const VideoOutputFormat& format = formats[static_cast<std::size_t>(position)];
        VIDEOINFOHEADER info{};
        info.rcSource = {0, 0, params.width, params.height};
        info.rcTarget = info.rcSource;
        info.AvgTimePerFrame = params.frameTime;
        info.bmiHeader.biSize = static_cast<std::uint32_t>(kBitmapInfoHeaderSize);
        info.bmiHeader.biWidth = params.width;
        info.bmiHeader.biHeight = -params.height; // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = format.bitCount;
        // The size is worked out in 64 bits and narrowed only at the end.
        info.bmiHeader.biSizeImage = static_cast<std::uint32_t>(RowBytes(params.width, format.bitCount) *
                                                                static_cast<std::uint64_t>(params.height));
        std::uint8_t block[kVideoInfoHeaderSize];
        WriteVideoInfoHeader(info, block);
        type->InitMediaType();
        type->SetType(MEDIATYPE_Video);
        type->SetSubtype(format.subtype);
        type->SetFormatType(FORMAT_VideoInfo);
        type->SetFormat(block, sizeof block);
        type->SetSampleSize(info.bmiHeader.biSizeImage);
        type->SetTemporalCompression(0);
        return S_OK;
    }
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    // The channel count comes from OutputChannelsFor, as it does in CheckMediaType,
    // DecideBufferSize and DeliverAudio. All four must use the same number, or block sizes would
    // disagree.
    const int channels = OutputChannelsFor(params.channels);
    const WAVEFORMATEX wave =
        MakePcmFormat(static_cast<std::uint16_t>(channels), static_cast<std::uint32_t>(params.sampleRate), 16);
    std::uint8_t block[kWaveFormatFixedSize];
    WriteWaveFormat(wave, block);
    type->InitMediaType();
    type->SetType(MEDIATYPE_Audio);
    type->SetSubtype(MEDIASUBTYPE_PCM);
    type->SetFormatType(FORMAT_WaveFormatEx);
    type->SetFormat(block, sizeof block);
    type->SetSampleSize(wave.nBlockAlign);
    return S_OK;
}

HRESULT CDecoderOutput::CheckMediaType(const CMediaType* type) {
    if (type == nullptr)
        return E_POINTER;
    // Without an input type there is no picture size or sample rate to compare with.
    if (!m_owner->HasInputType())
        return VFW_E_NOT_CONNECTED;
    const CodecParams& params = m_owner->Params();
    if (params.kind == AVMEDIA_TYPE_VIDEO) {
        VIDEOINFOHEADER info{};
        const VideoOutputFormat* format = FindVideoOutputFormat(type->subtype);
        if (type->majortype != MEDIATYPE_Video || format == nullptr || !VideoInfoOf(*type, &info))
            return VFW_E_TYPE_NOT_ACCEPTED;
        // The size must match exactly, as nothing is scaled. For a 320 by 240 stream the height
        // must be -240; a positive 240, meaning bottom-up rows, is refused.
        if (info.bmiHeader.biWidth != params.width || info.bmiHeader.biHeight != -params.height ||
            info.bmiHeader.biBitCount != format->bitCount)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    WAVEFORMATEX wave{};
    if (type->majortype != MEDIATYPE_Audio || type->subtype != MEDIASUBTYPE_PCM || !WaveFormatOf(*type, &wave))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Sample rate and channels must be those GetMediaType offers, because DeliverAudio drops
    // frames of another rate.
    if (wave.wFormatTag != 1 || wave.wBitsPerSample != 16 || wave.nChannels != OutputChannelsFor(params.channels) ||
        wave.nSamplesPerSec != static_cast<std::uint32_t>(params.sampleRate))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Runs once the output type is agreed, since the video size depends on the bit count in m_mt. The
// peer's wishes in the request are raised where too small, not replaced.
HRESULT CDecoderOutput::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    const CodecParams& params = m_owner->Params();
    ALLOCATOR_PROPERTIES wanted = *request;
    std::uint64_t bytes = 0;
    if (params.kind == AVMEDIA_TYPE_VIDEO) {
        VIDEOINFOHEADER info{};
        if (!VideoInfoOf(m_mt, &info))
            return VFW_E_TYPE_NOT_ACCEPTED;
        bytes = RowBytes(params.width, info.bmiHeader.biBitCount) * static_cast<std::uint64_t>(params.height);
        wanted.cBuffers = std::max(wanted.cBuffers, kVideoOutputBuffers);
    } else {
        // A quarter of a second a buffer; a longer decoded frame is split.
        const std::uint64_t block = static_cast<std::uint64_t>(OutputChannelsFor(params.channels)) * 2;
        // At 44100 Hz in stereo a block is 4 bytes and a buffer 44100 / 4 * 4 = 44100 bytes. For
        // rates below 4 the division gives 0, and the lower limit of one block applies.
        bytes = std::max<std::uint64_t>(block, static_cast<std::uint64_t>(params.sampleRate) / 4 * block);
        wanted.cBuffers = std::max(wanted.cBuffers, kAudioOutputBuffers);
    }
    // Checked on the 64-bit value, before it is narrowed for cbBuffer.
    if (bytes > kMaxFrameBytes)
        return E_OUTOFMEMORY;
    wanted.cbBuffer = std::max(wanted.cbBuffer, static_cast<std::int32_t>(bytes));
    if (wanted.cbAlign <= 0)
        wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr))
        return hr;
    // An allocator may grant less than it was asked for. A buffer too small for one picture would
    // have every picture dropped, so the request fails here instead.
    return static_cast<std::uint64_t>(actual.cbBuffer) < bytes ? E_OUTOFMEMORY : S_OK;
}

// Copies one sample into a codec packet and delivers each frame that comes out, all before it
// returns. One packet may give no frame, or several.
HRESULT CCodecDecoder::Decode(IMediaSample* sample) {
    std::lock_guard<std::mutex> guard(m_streamLock);
    if (!m_context)
        return VFW_E_NOT_CONNECTED;
    std::uint8_t* data = nullptr;
    const std::int32_t length = sample->GetActualDataLength();
    // An unreadable or empty sample is skipped with success so that the stream goes on. An empty
    // packet must not reach the codec, which would take it for the end of the stream.
    if (FAILED(sample->GetPointer(&data)) || length <= 0)
        return S_OK;
    PacketPtr packet(av_packet_alloc());
    // The data is copied because FFmpeg needs padding bytes after it, which av_new_packet adds and
    // a sample's buffer does not promise.
    if (!packet || av_new_packet(packet.get(), length) < 0)
        return E_OUTOFMEMORY;
    std::memcpy(packet->data, data, static_cast<std::size_t>(length));
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    const HRESULT timed = sample->GetTime(&start, &end);
    // Sample times go in unchanged as the packet's time stamp, so frames come back in the same 100
    // ns units. A sample without a time leaves the stamp unset, and the delivery methods fall back
    // on m_nextTime.
    if (timed == S_OK || timed == VFW_S_NO_STOP_TIME) {
        packet->pts = start;
        if (timed == S_OK && end > start)
            packet->duration = end - start;
    }
    if (sample->IsSyncPoint() == S_OK)
        packet->flags |= AV_PKT_FLAG_KEY;
    return SendAndReceive(packet.get());
}

HRESULT CCodecDecoder::Drain() {
    std::lock_guard<std::mutex> guard(m_streamLock);
    if (!m_context)
        return S_OK;
    // A null packet tells the codec that no more input follows, so it gives up the frames it held
    // for reordering.
    const HRESULT hr = SendAndReceive(nullptr);
    // The decoder is ready for more after a seek.
    avcodec_flush_buffers(m_context.get());
    return hr;
}

HRESULT CCodecDecoder::SendAndReceive(const AVPacket* packet) {
    // A packet the decoder refuses is skipped: a damaged file plays on.
    if (avcodec_send_packet(m_context.get(), packet) < 0 && packet != nullptr)
        return S_OK;
    FramePtr frame(av_frame_alloc());
    if (!frame)
        return E_OUTOFMEMORY;
    for (;;) {
        const int got = avcodec_receive_frame(m_context.get(), frame.get());
        // Ends the loop both when the codec wants more input and when it is fully drained, which
        // are normal outcomes; decoding errors end it the same way.
        if (got < 0)
            return S_OK;
        const HRESULT hr = m_kind.video ? DeliverVideo(*frame) : DeliverAudio(*frame);
        av_frame_unref(frame.get());
        // A failure downstream is returned to the sender, and frames still in the codec are not
        // fetched now.
        if (FAILED(hr))
            return hr;
    }
}

// Sends one picture downstream. Pictures that cannot be shown are dropped with success; only
// failures to get a buffer or to deliver go back to the caller.
HRESULT CCodecDecoder::DeliverVideo(const AVFrame& frame) {
    REFERENCE_TIME start = frame.best_effort_timestamp;
    if (start == AV_NOPTS_VALUE)
        start = m_nextTime != AV_NOPTS_VALUE ? m_nextTime : 0;
    // Without a known frame time a picture lasts 400000 units, which is 40 ms.
    const REFERENCE_TIME step = m_params.frameTime > 0 ? m_params.frameTime : 400000;
    REFERENCE_TIME end = start + step;
    // Set before any return below, so dropped pictures advance the time too. After a dropped one
    // from -400000 to 0, a picture without a stamp starts at 0.
    m_nextTime = end;
    if (start < 0)
        return S_OK; // before the segment: decoded only to reach it
    // With no one connected downstream the stream is still consumed, so the splitter is not
    // stopped by an unused output.
    if (!m_output->IsConnected())
        return S_OK;
    const VideoOutputFormat* format = FindVideoOutputFormat(m_output->CurrentMediaType().subtype);
    if (format == nullptr)
        return VFW_E_NOT_CONNECTED;
    IMediaSample* out = nullptr;
    // May wait for a free buffer, with m_streamLock held all the while.
    HRESULT hr = m_output->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr) || out == nullptr)
        return hr;
    std::uint8_t* target = nullptr;
    const std::uint64_t stride = RowBytes(m_params.width, format->bitCount);
    const std::uint64_t bytes = stride * static_cast<std::uint64_t>(m_params.height);
    if (FAILED(out->GetPointer(&target)) || static_cast<std::uint64_t>(out->GetSize()) < bytes ||
        !m_videoConverter.Convert(frame, *format, m_params.width, m_params.height, target, stride)) {
        out->Release(); // a picture of another size than the stream's is dropped
        return S_OK;
    }
    out->SetActualDataLength(static_cast<std::int32_t>(bytes));
    out->SetTime(&start, &end);
    // Each decoded picture is complete in itself, whatever kind of frame it was compressed as.
    out->SetSyncPoint(1);
    out->SetDiscontinuity(m_discontinuity ? 1 : 0);
    m_discontinuity = false;
    hr = m_output->Deliver(out);
    // Gives up only the reference from GetDeliveryBuffer; a receiver that keeps the sample must
    // hold its own.
    out->Release();
    return hr;
}

// Converts one frame to 16-bit PCM, cuts off what lies before the segment, and sends the rest in
// as many buffers as it takes.
HRESULT CCodecDecoder::DeliverAudio(const AVFrame& frame) {
    const int channels = OutputChannelsFor(m_params.channels);
    const std::size_t block = static_cast<std::size_t>(channels) * 2;
    m_pcm.clear();
    // The agreed output type has one fixed rate, so a frame of another rate is dropped, not
    // resampled.
    if (frame.sample_rate != m_params.sampleRate || !m_audioConverter.Convert(frame, channels, &m_pcm))
        return S_OK;
    const std::int64_t rate = m_params.sampleRate;
    REFERENCE_TIME start = frame.best_effort_timestamp;
    if (start == AV_NOPTS_VALUE)
        start = m_nextTime != AV_NOPTS_VALUE ? m_nextTime : 0;
    std::size_t offset = 0;
    const std::size_t frames = m_pcm.size() / block;
    // Taken from the whole frame before anything is cut, so skipped sound still counts. 1152
    // frames at 48000 Hz add 240000 units, 24 ms.
    m_nextTime = start + static_cast<REFERENCE_TIME>(frames) * 10'000'000 / rate;
    // The frames to skip are rounded up, so nothing before the segment is heard. At 48000 Hz a
    // start of -240 is 1.152 frames, so 2 are skipped; at 44100 Hz a start of -100000 skips
    // exactly 441.
    if (start < 0) {
        // Only the part from the segment's start on is heard.
        const auto skip = static_cast<std::size_t>((-start * rate + 9'999'999) / 10'000'000);
        if (skip >= frames)
            return S_OK;
        offset = skip * block;
        // What remains after the cut begins exactly at the segment's start.
        start = 0;
    }
    if (!m_output->IsConnected())
        return S_OK;
    while (offset < m_pcm.size()) {
        IMediaSample* out = nullptr;
        HRESULT hr = m_output->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
        if (FAILED(hr) || out == nullptr)
            return hr;
        std::uint8_t* target = nullptr;
        if (FAILED(out->GetPointer(&target))) {
            out->Release();
            return E_FAIL;
        }
        // Rounded down to whole blocks, so a buffer never ends between the channels of one frame.
        const std::size_t room = static_cast<std::size_t>(out->GetSize()) / block * block;
        const std::size_t n = std::min(room, m_pcm.size() - offset);
        // A buffer that cannot hold one block would make no progress, and the loop would never
        // end.
        if (n == 0) {
            out->Release();
            return E_OUTOFMEMORY;
        }
        std::memcpy(target, m_pcm.data() + offset, n);
        out->SetActualDataLength(static_cast<std::int32_t>(n));
        // Each piece gets its own time span: 44100 bytes of stereo at 44100 Hz are 11025 frames,
        // or 2500000 units. The next piece starts where this one ends.
        REFERENCE_TIME end = start + static_cast<REFERENCE_TIME>(n / block) * 10'000'000 / rate;
        out->SetTime(&start, &end);
        out->SetSyncPoint(1);
        out->SetDiscontinuity(m_discontinuity ? 1 : 0);
        // Only the first piece after a break carries the mark; the following ones join on without
        // a gap.
        m_discontinuity = false;
        hr = m_output->Deliver(out);
        out->Release();
        if (FAILED(hr))
            return hr;
        offset += n;
        start = end;
    }
    return S_OK;
}

} // namespace

IBaseFilter* CreateCodecDecoder(const DecoderKind& kind) {
    auto* filter = new CCodecDecoder(kind, false);
    // This reference belongs to the caller, who releases the filter when done with it.
    filter->NonDelegatingAddRef();
    return filter;
}

IBaseFilter* CreateDecoderWrapper() {
    // The video flag is provisional: the wrapper has no pins yet, and Init sets the real kind
    // before it makes them.
    auto* filter =
        new CCodecDecoder({CLSID_DMOWrapperFilter, u"DMO Wrapper Filter", true, DecoderInput::WindowsMedia}, true);
    filter->MarkWrapper();
    filter->NonDelegatingAddRef();
    return filter;
}

} // namespace platform::media::codecs
