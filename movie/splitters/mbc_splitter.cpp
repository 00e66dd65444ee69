// CMbcSplitter and its pins.
#include "movie/splitters/mbc_splitter.h"

namespace {

constexpr std::int32_t kMbcOutputBuffers = 6;

// The reader only needs the IAsyncReader.
using CMbcInputPin = CReaderInputPin<CMbcSplitter>;

} // namespace

CMbcSplitter::CMbcSplitter(IUnknown*, HRESULT* result)
    : CReaderSplitter("MBC splitter", CLSID_MbcSplitter, "MBC splitter output", kMbcOutputBuffers) {
    HRESULT hr = S_OK;
    // The pin reports a construction error through hr, which is copied to result only when the
    // caller passed one.
    SetInputPin(std::make_unique<CMbcInputPin>("MBC splitter input", this, &m_filterLock, &hr, MEDIASUBTYPE_MbcStream));
    if (result != nullptr)
        *result = hr;
}

CMbcSplitter::~CMbcSplitter() {
    // The reader and the filter lock still exist here; by the time ~CMediaSplitter runs they are
    // gone.
    ShutDown();
}

HRESULT CMbcSplitter::CreateOutputs(IAsyncReader* source) {
    return OpenReader(source);
}

// Measures the proposal against the reader's own type, not the pin's format in the unnamed second
// argument. A refused proposal leaves the stride adopted earlier untouched.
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
