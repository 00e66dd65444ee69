#pragma once
// CMbcSplitter: the splitter for the engine's MBC movies, over CMbcReader.

#include <memory>

#include "movie/splitters/mbc_reader.h"
#include "movie/splitters/reader_splitter.h"

inline constexpr CLSID CLSID_MbcSplitter = {
    0x907DB8C4, 0x07B9, 0x430F, {0x89, 0x21, 0x65, 0xCB, 0x22, 0xA6, 0x3C, 0x5B}};
inline constexpr GUID MEDIASUBTYPE_MbcStream = {
    0xAB11E48A, 0xAB30, 0x45E6, {0x9C, 0xF3, 0xF3, 0x59, 0x1C, 0x47, 0x47, 0x9D}};

class CMbcSplitter final : public CReaderSplitter<CMbcReader> {
public:
    CMbcSplitter(IUnknown* outer, HRESULT* result);
    ~CMbcSplitter() override;

    // Opens the reader over the source and makes a pin per stream.
    HRESULT CreateOutputs(IAsyncReader* source);

    // Rows wider than the movie's are taken, and the reader adopts them.
    HRESULT CheckVideoFormat(const VIDEOINFOHEADER* proposed, const VIDEOINFOHEADER* own,
                             const AM_MEDIA_TYPE* type) override;

    static const char16_t* DisplayName() { return u"MBC Media Splitter"; }
};
