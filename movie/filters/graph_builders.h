#pragma once
// Graph builders picked by the media subtype the engine file source
// announces, and the table of uncompressed video subtypes the engine's video
// renderers accept. The rows of the movie-format table (movie_format_table.h)
// are defined in graph_builders.cpp.

#include <cstdint>

#include "movie/filters/movie_format_table.h"
#include "movie/splitters/mbc_splitter.h"
#include "movie/splitters/windows_media_splitter.h"
#include "platform/media/graph_interfaces.h"

// Subtypes of containers no engine splitter reads.
inline constexpr GUID MEDIASUBTYPE_Mp4Stream = {
    0x08E22ADA, 0xB715, 0x45ED, {0x9D, 0x20, 0x7B, 0x87, 0x75, 0x03, 0x01, 0xD4}};
inline constexpr GUID MEDIASUBTYPE_MkvStream = {
    0x49952F4C, 0x3EDC, 0x4A9B, {0x89, 0x06, 0x1D, 0xE0, 0x2A, 0x3D, 0x4B, 0xC2}};
inline constexpr GUID MEDIASUBTYPE_FlvStream = {
    0xF2FAC0F1, 0x3852, 0x4670, {0xAA, 0xC0, 0x90, 0x51, 0xD4, 0x00, 0xAC, 0x54}};

// System filters the MPEG-1 and AVI builders look for among the registered.
inline constexpr CLSID CLSID_MPEG1Splitter = {
    0x336475D0, 0x942A, 0x11CE, {0xA8, 0x70, 0x00, 0xAA, 0x00, 0x2F, 0xEA, 0xB5}};
inline constexpr CLSID CLSID_CMpegVideoCodec = {
    0xFEB50740, 0x7BEF, 0x11CE, {0x9B, 0xD9, 0x00, 0x00, 0xE2, 0x02, 0x59, 0x9C}};
inline constexpr CLSID CLSID_CMpegAudioCodec = {
    0x4A2286E0, 0x7BEF, 0x11CE, {0x9B, 0xD9, 0x00, 0x00, 0xE2, 0x02, 0x59, 0x9C}};
inline constexpr CLSID CLSID_AviSplitter = {
    0x1B544C20, 0xFD0B, 0x11CE, {0x8C, 0x63, 0x00, 0xAA, 0x00, 0x44, 0xB5, 0x1E}};

// The Windows Media decoder objects and their categories.
inline constexpr CLSID CLSID_WMVideoDecoderDMO = {
    0x82D353DF, 0x90BD, 0x4382, {0x8B, 0xC2, 0x3F, 0x61, 0x92, 0xB7, 0x6E, 0x34}};
inline constexpr CLSID CLSID_WMAudioDecoderDMO = {
    0x2EEB4ADF, 0x4578, 0x4D10, {0xBC, 0xA7, 0xBB, 0x95, 0x5F, 0x56, 0x32, 0x0A}};
inline constexpr GUID DMOCATEGORY_VIDEO_DECODER = {
    0x4A69B442, 0x28BE, 0x4991, {0x96, 0x9C, 0xB5, 0x00, 0xAD, 0xF5, 0xD8, 0xA8}};
inline constexpr GUID DMOCATEGORY_AUDIO_DECODER = {
    0x57F2DB8B, 0xE6BB, 0x4513, {0x9D, 0x43, 0xDC, 0xD2, 0xA6, 0x59, 0x31, 0x25}};

// The whole movie-format table, end row included.
const MovieFormatEntry* MovieFormatTable();
// The first row with this subtype; null when none.
const MovieFormatEntry* FindMovieFormatBySubtype(const GUID& subtype);

// Puts the splitter and decoders for the source's subtype into the graph
// before it is rendered. Negative fails the build; S_OK and S_FALSE (no
// help for this subtype) let it go on.
HRESULT BuildGraphForStream(IBaseFilter* source, IGraphBuilder* graph);

HRESULT BuildMpeg1Graph(IGraphBuilder* graph, IFilterMapper2* mapper);
HRESULT BuildAviGraph(IGraphBuilder* graph, IFilterMapper2* mapper);
HRESULT BuildWindowsMediaGraph(IGraphBuilder* graph, IFilterMapper2* mapper);
HRESULT BuildMbcGraph(IGraphBuilder* graph, IFilterMapper2* mapper);
HRESULT BuildTheoraGraph(IGraphBuilder* graph, IFilterMapper2* mapper);

// Adds the first candidate whose class id is `wanted`, under its friendly
// name. S_FALSE when the candidates run out.
HRESULT AddRegisteredFilter(IGraphBuilder* graph, IEnumMoniker* candidates, const CLSID* wanted);

// One row of the video-format table: the engine pixel-format code, the
// Direct3D format and the media subtype. The table ends at pixel format 0.
struct VideoSubtypeFormat {
    std::uint32_t pixelFormat;
    std::uint32_t d3dFormat;
    GUID subtype;
};

const VideoSubtypeFormat* VideoFormatTable();
// Null for a subtype the renderers do not take.
const VideoSubtypeFormat* FindVideoFormatBySubtype(const GUID& subtype);
