// CMbcSplitter and its pins.
#include "movie/splitters/mbc_splitter.h"

#include "movie/splitters/splitter_demuxer.h"

namespace {

constexpr std::int32_t kOutputBuffers = 6;

class CMbcInputPin final : public CSplitterInputPin {
public:
    CMbcInputPin(CMbcSplitter* splitter, platform::media::CCritSec* lock, HRESULT* result)
        : CSplitterInputPin("MBC splitter input", splitter, lock, result, MEDIASUBTYPE_MbcStream),
          m_splitter(splitter) {}

    // The reader only needs the IAsyncReader.
    HRESULT CompleteConnect(IPin* receivePin) override {
        HRESULT hr = m_splitter->CompleteConnectHook(this, receivePin);
        if (SUCCEEDED(hr))
            hr = AcquireSource(receivePin, false);
        if (FAILED(hr))
            return hr;
        hr = m_splitter->CreateOutputs(Source());
        if (FAILED(hr)) {
            ReleaseSource();
            return hr;
        }
        return CBasePin::CompleteConnect(receivePin);
    }

private:
    CMbcSplitter* m_splitter;
};

class CMbcOutputPin final : public CSplitterOutputPin {
public:
    using CSplitterOutputPin::CSplitterOutputPin;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        return DecideBuffers(allocator, request, kOutputBuffers);
    }
};

} // namespace

CMbcSplitter::CMbcSplitter(IUnknown*, HRESULT* result)
    : CMediaSplitter("MBC splitter", &m_filterLock, CLSID_MbcSplitter) {
    HRESULT hr = S_OK;
    SetInputPin(std::make_unique<CMbcInputPin>(this, &m_filterLock, &hr));
    if (result != nullptr)
        *result = hr;
}

CMbcSplitter::~CMbcSplitter() {
    // The demuxer's thread may want the lock on its way out.
    if (Demuxer() != nullptr)
        Demuxer()->StopThread();
    platform::media::CAutoLock guard(m_filterLock);
    ReleaseOutputPins();
    ReleaseDemuxer();
    m_reader.reset();
    SetInputPin(nullptr);
}

HRESULT CMbcSplitter::CreateOutputs(IAsyncReader* source) {
    ReleaseDemuxer();
    m_reader.reset();
    m_reader = std::make_unique<CMbcReader>();
    HRESULT hr = m_reader->Open(source);
    if (FAILED(hr))
        ReleaseOutputPins();
    else
        hr = CreateOutputsFor(m_reader.get(), &MakePin);
    if (FAILED(hr))
        m_reader.reset();
    return hr;
}

HRESULT CMbcSplitter::CheckVideoFormat(const VIDEOINFOHEADER* proposed, const VIDEOINFOHEADER*, const AM_MEDIA_TYPE*) {
    if (m_reader == nullptr || proposed == nullptr)
        return E_FAIL;
    VIDEOINFOHEADER readerFormat{};
    const bool hasFormat = platform::media::VideoInfoOf(m_reader->VideoType(), &readerFormat);
    std::uint64_t stride = 0;
    const HRESULT hr = CheckWiderRows(proposed, hasFormat ? &readerFormat : nullptr, &stride);
    if (SUCCEEDED(hr))
        m_reader->SetRowStride(stride);
    return hr;
}

std::unique_ptr<CSplitterOutputPin> CMbcSplitter::MakePin(CMediaSplitter* filter, HRESULT* result, const char16_t* name,
                                                          const AM_MEDIA_TYPE* type, std::uint32_t maxSampleBytes) {
    auto* self = static_cast<CMbcSplitter*>(filter);
    return std::make_unique<CMbcOutputPin>("MBC splitter output", self, &self->m_filterLock, result, name, type,
                                           maxSampleBytes);
}
