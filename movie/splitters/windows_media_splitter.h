#pragma once
// CWindowsMediaSplitter: the splitter for Windows Media files, over
// CWmReader. It reads the source through an IStream and hands on the
// streams' samples as stored, for the Windows Media decoders behind it.

#include <memory>

#include "core/system/library.h"
#include "movie/splitters/reader_splitter.h"
#include "movie/splitters/wm_reader.h"

inline constexpr CLSID CLSID_WindowsMediaSplitter = {
    0x48A08C9D, 0xD710, 0x4182, {0x83, 0xD1, 0x64, 0x38, 0x75, 0xCE, 0xAE, 0x29}};

class CWindowsMediaSplitter final : public CReaderSplitter<CWmReader> {
public:
    CWindowsMediaSplitter(IUnknown* outer, HRESULT* result);
    // Readers load the runtime through `api` (a test's loader).
    CWindowsMediaSplitter(IUnknown* outer, HRESULT* result, const DllApiTable& api);
    ~CWindowsMediaSplitter() override;

    // Opens the reader over the stream and makes a pin per stream.
    HRESULT CreateOutputs(IStream* stream);

    static const char16_t* DisplayName() { return u"Windows Media Splitter"; }

private:
    DllApiTable m_api{};
};
