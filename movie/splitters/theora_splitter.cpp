// CTheoraSplitter and its pins.
#include "movie/splitters/theora_splitter.h"

namespace {

// Builds the Ogg Theora splitter from the shared splitter template. The constructor puts in the
// input pin, CreateOutputs opens a reader over the source it is given, and CheckVideoFormat
// measures a proposed format against that reader's own.
constexpr std::int32_t kOutputBuffers = 8;

// The reader only needs the IAsyncReader.
using CTheoraInputPin = CReaderInputPin<CTheoraSplitter>;

} // namespace

CTheoraSplitter::CTheoraSplitter(IUnknown*, HRESULT* result)
    : CReaderSplitter("Theora splitter", CLSID_TheoraSplitter, "Theora splitter output", kOutputBuffers) {
    HRESULT hr = S_OK;
    SetInputPin(std::make_unique<CTheoraInputPin>("Theora splitter input", this, &m_filterLock, &hr,
                                                  MEDIASUBTYPE_TheoraStream));
    if (result != nullptr)
        *result = hr;
}

CTheoraSplitter::~CTheoraSplitter() {
    ShutDown();
}

HRESULT CTheoraSplitter::CreateOutputs(IAsyncReader* source) {
    return OpenReader(source);
}

HRESULT CTheoraSplitter::CheckVideoFormat(const VIDEOINFOHEADER* proposed, const VIDEOINFOHEADER*,
                                          const AM_MEDIA_TYPE*) {
    if (m_reader == nullptr || proposed == nullptr)
        return E_FAIL;
    VIDEOINFOHEADER readerFormat{};
    const bool hasFormat = platform::media::VideoInfoOf(m_reader->VideoType(), &readerFormat);
    std::uint64_t stride = 0;
    const HRESULT hr = CheckWiderRows(proposed, hasFormat ? &readerFormat : nullptr, &stride);
    // The reader takes a new row stride only from a proposal that passed, so a refused one leaves
    // the stride in use as it was.
    if (SUCCEEDED(hr))
        m_reader->SetRowStride(stride);
    return hr;
}
