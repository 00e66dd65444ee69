#pragma once
// CTheoraSplitter: the splitter for Ogg files with one Theora stream and at
// most one Vorbis stream, over CTheoraReader.

#include <memory>

#include "movie/splitters/reader_splitter.h"
#include "movie/splitters/theora_reader.h"

inline constexpr CLSID CLSID_TheoraSplitter = {
    0x4595A233, 0x328D, 0x4848, {0x86, 0x58, 0x37, 0x97, 0x2A, 0xA1, 0xE1, 0x04}};
inline constexpr GUID MEDIASUBTYPE_TheoraStream = {
    0xD2855FA9, 0x61A7, 0x4DB0, {0xB9, 0x79, 0x71, 0xF2, 0x97, 0xC1, 0x7A, 0x04}};

class CTheoraSplitter final : public CReaderSplitter<CTheoraReader> {
public:
    CTheoraSplitter(IUnknown* outer, HRESULT* result);
    ~CTheoraSplitter() override;

    // Opens the reader over the source and makes a pin per stream.
    HRESULT CreateOutputs(IAsyncReader* source);

    // Rows wider than the movie's are taken, and the reader adopts them.
    HRESULT CheckVideoFormat(const VIDEOINFOHEADER* proposed, const VIDEOINFOHEADER* own,
                             const AM_MEDIA_TYPE* type) override;

    static const char16_t* DisplayName() { return u"Theora Media Splitter"; }
};
