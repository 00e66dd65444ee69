// CWindowsMediaSplitter and its pins.
#include "movie/splitters/windows_media_splitter.h"

#include "movie/filters/async_reader_stream.h"
#include "platform/media/media_guids.h"

namespace {

// Wires the shared splitter template to the Windows Media reader. The input pin wraps the source's
// IAsyncReader in an IStream, CreateOutputs opens a reader over such a stream, and the loader
// table kept in m_api goes along with it.
constexpr std::int32_t kWmOutputBuffers = 8;

// The runtime reads through an IStream.
class CWindowsMediaInputPin final : public CReaderInputPin<CWindowsMediaSplitter, true> {
public:
    CWindowsMediaInputPin(CWindowsMediaSplitter* splitter, platform::media::CCritSec* lock, HRESULT* result)
        : CReaderInputPin("Windows Media splitter input", splitter, lock, result, MEDIASUBTYPE_Asf) {}

protected:
    HRESULT WrapReader(IAsyncReader* reader, IStream** stream) override {
        if (stream == nullptr)
            return E_POINTER;
        // Nothing holds the new adapter yet; the query for IStream takes the first reference,
        // which passes to the caller through stream.
        auto* adapter = new CAsyncReaderStream("Windows Media splitter stream", nullptr, reader);
        // The adapter's count starts at 0.
        return adapter->NonDelegatingQueryInterface(IID_IStream, reinterpret_cast<void**>(stream));
    }
};

} // namespace

CWindowsMediaSplitter::CWindowsMediaSplitter(IUnknown* outer, HRESULT* result)
    : CWindowsMediaSplitter(outer, result, [] {
          // The table is filled before the delegated constructor runs, so both ways of
          // construction share one path and m_api is set before CreateOutputs needs it.
          DllApiTable api{};
          GetDllApiTable(&api);
          return api;
      }()) {}

CWindowsMediaSplitter::CWindowsMediaSplitter(IUnknown*, HRESULT* result, const DllApiTable& api)
    : CReaderSplitter("Windows Media splitter", CLSID_WindowsMediaSplitter, "Windows Media splitter output",
                      kWmOutputBuffers),
      m_api(api) {
    HRESULT hr = S_OK;
    SetInputPin(std::make_unique<CWindowsMediaInputPin>(this, &m_filterLock, &hr));
    if (result != nullptr)
        *result = hr;
}

CWindowsMediaSplitter::~CWindowsMediaSplitter() {
    ShutDown();
}

HRESULT CWindowsMediaSplitter::CreateOutputs(IStream* stream) {
    return OpenReader(stream, m_api);
}
