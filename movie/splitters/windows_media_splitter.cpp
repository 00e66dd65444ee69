// CWindowsMediaSplitter and its pins.
#include "movie/splitters/windows_media_splitter.h"

#include "movie/filters/async_reader_stream.h"
#include "movie/splitters/splitter_demuxer.h"
#include "platform/media/media_guids.h"

namespace {

constexpr std::int32_t kOutputBuffers = 8;

class CWindowsMediaInputPin final : public CSplitterInputPin {
public:
    CWindowsMediaInputPin(CWindowsMediaSplitter* splitter, platform::media::CCritSec* lock, HRESULT* result)
        : CSplitterInputPin("Windows Media splitter input", splitter, lock, result, MEDIASUBTYPE_Asf),
          m_splitter(splitter) {}

    // The runtime reads through an IStream.
    HRESULT CompleteConnect(IPin* receivePin) override {
        HRESULT hr = m_splitter->CompleteConnectHook(this, receivePin);
        if (SUCCEEDED(hr))
            hr = AcquireSource(receivePin, true);
        if (FAILED(hr))
            return hr;
        hr = m_splitter->CreateOutputs(Stream());
        if (FAILED(hr)) {
            ReleaseSource();
            return hr;
        }
        return CBasePin::CompleteConnect(receivePin);
    }

protected:
    HRESULT WrapReader(IAsyncReader* reader, IStream** stream) override {
        if (stream == nullptr)
            return E_POINTER;
        auto* adapter = new CAsyncReaderStream("Windows Media splitter stream", nullptr, reader);
        // The adapter's count starts at 0.
        return adapter->NonDelegatingQueryInterface(IID_IStream, reinterpret_cast<void**>(stream));
    }

private:
    CWindowsMediaSplitter* m_splitter;
};

class CWindowsMediaOutputPin final : public CSplitterOutputPin {
public:
    using CSplitterOutputPin::CSplitterOutputPin;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        return DecideBuffers(allocator, request, kOutputBuffers);
    }
};

} // namespace

CWindowsMediaSplitter::CWindowsMediaSplitter(IUnknown* outer, HRESULT* result)
    : CWindowsMediaSplitter(outer, result, [] {
          DllApiTable api{};
          GetDllApiTable(&api);
          return api;
      }()) {}

CWindowsMediaSplitter::CWindowsMediaSplitter(IUnknown*, HRESULT* result, const DllApiTable& api)
    : CMediaSplitter("Windows Media splitter", &m_filterLock, CLSID_WindowsMediaSplitter), m_api(api) {
    HRESULT hr = S_OK;
    SetInputPin(std::make_unique<CWindowsMediaInputPin>(this, &m_filterLock, &hr));
    if (result != nullptr)
        *result = hr;
}

CWindowsMediaSplitter::~CWindowsMediaSplitter() {
    // The demuxer's thread may want the lock on its way out.
    if (Demuxer() != nullptr)
        Demuxer()->StopThread();
    platform::media::CAutoLock guard(m_filterLock);
    ReleaseOutputPins();
    ReleaseDemuxer();
    m_reader.reset();
    SetInputPin(nullptr);
}

HRESULT CWindowsMediaSplitter::CreateOutputs(IStream* stream) {
    ReleaseDemuxer();
    m_reader.reset();
    m_reader = std::make_unique<CWmReader>(m_api);
    HRESULT hr = m_reader->Open(stream);
    if (FAILED(hr))
        ReleaseOutputPins();
    else
        hr = CreateOutputsFor(m_reader.get(), &MakePin);
    if (FAILED(hr))
        m_reader.reset();
    return hr;
}

std::unique_ptr<CSplitterOutputPin> CWindowsMediaSplitter::MakePin(CMediaSplitter* filter, HRESULT* result,
                                                                   const char16_t* name, const AM_MEDIA_TYPE* type,
                                                                   std::uint32_t maxSampleBytes) {
    auto* self = static_cast<CWindowsMediaSplitter*>(filter);
    return std::make_unique<CWindowsMediaOutputPin>("Windows Media splitter output", self, &self->m_filterLock, result,
                                                    name, type, maxSampleBytes);
}
