#pragma once
// The system's splitters and decoders, built over FFmpeg: the MPEG-1
// system-stream splitter with its video and audio decoders, the AVI
// splitter, a general splitter for the other containers (and files of no
// known kind), general decoders for what those splitters carry, and the
// wrapper filter that hosts the Windows Media decoder objects.
//
// Every splitter reads its bytes through the upstream pin's IAsyncReader;
// decoders write the uncompressed subtypes the engine's renderers take
// (32-bit, 32-bit with alpha, 24-bit and 5-6-5 RGB, top-down) and 16-bit
// PCM (at most stereo). Times are 100-ns units from the start of the file.
//
// A splitter answers IMediaSeeking on its output pins: a seek lands on the
// nearest key frame at or before the position and decoding goes forward
// from there, pictures and sound before the position being dropped.

#include <cstdint>

#include "platform/media/graph_interfaces.h"
#include "platform/media/media_guids.h"

namespace platform::media {

// The system filters' published class ids.
inline constexpr CLSID kMpeg1SplitterClsid = {
    0x336475D0, 0x942A, 0x11CE, {0xA8, 0x70, 0x00, 0xAA, 0x00, 0x2F, 0xEA, 0xB5}};
inline constexpr CLSID kMpegVideoCodecClsid = {
    0xFEB50740, 0x7BEF, 0x11CE, {0x9B, 0xD9, 0x00, 0x00, 0xE2, 0x02, 0x59, 0x9C}};
inline constexpr CLSID kMpegAudioCodecClsid = {
    0x4A2286E0, 0x7BEF, 0x11CE, {0x9B, 0xD9, 0x00, 0x00, 0xE2, 0x02, 0x59, 0x9C}};
inline constexpr CLSID kAviSplitterClsid = {
    0x1B544C20, 0xFD0B, 0x11CE, {0x8C, 0x63, 0x00, 0xAA, 0x00, 0x44, 0xB5, 0x1E}};
inline constexpr CLSID kWmVideoDecoderObjectClsid = {
    0x82D353DF, 0x90BD, 0x4382, {0x8B, 0xC2, 0x3F, 0x61, 0x92, 0xB7, 0x6E, 0x34}};
inline constexpr CLSID kWmAudioDecoderObjectClsid = {
    0x2EEB4ADF, 0x4578, 0x4D10, {0xBC, 0xA7, 0xBB, 0x95, 0x5F, 0x56, 0x32, 0x0A}};
inline constexpr GUID kVideoDecoderCategory = {
    0x4A69B442, 0x28BE, 0x4991, {0x96, 0x9C, 0xB5, 0x00, 0xAD, 0xF5, 0xD8, 0xA8}};
inline constexpr GUID kAudioDecoderCategory = {
    0x57F2DB8B, 0xE6BB, 0x4513, {0x9D, 0x43, 0xDC, 0xD2, 0xA6, 0x59, 0x31, 0x25}};

// Our own ids: the general splitter and decoders, and the compressed
// packets they pass with the codec's parameters in a format block of ours.
inline constexpr CLSID kGeneralSplitterClsid = {0x6D656443, 0x0020, 0x4D46, {0x80, 0, 0, 0, 0, 0, 0, 0x20}};
inline constexpr CLSID kGeneralVideoDecoderClsid = {0x6D656443, 0x0021, 0x4D46, {0x80, 0, 0, 0, 0, 0, 0, 0x21}};
inline constexpr CLSID kGeneralAudioDecoderClsid = {0x6D656443, 0x0022, 0x4D46, {0x80, 0, 0, 0, 0, 0, 0, 0x22}};
inline constexpr GUID MEDIASUBTYPE_CodecVideoPacket = {0x6D656400, 0x0020, 0x4D46, {0x80, 0, 0, 0, 0, 0, 0, 0x20}};
inline constexpr GUID MEDIASUBTYPE_CodecAudioPacket = {0x6D656400, 0x0021, 0x4D46, {0x80, 0, 0, 0, 0, 0, 0, 0x21}};
inline constexpr GUID FORMAT_CodecParameters = {0x6D656400, 0x0022, 0x4D46, {0x80, 0, 0, 0, 0, 0, 0, 0x22}};

// The open of a file that is not what the splitter reads.
inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0x8004022Fu);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x80040265u);

// New filters with one reference for the caller.
IBaseFilter* CreateMpeg1Splitter();
IBaseFilter* CreateAviSplitter();
IBaseFilter* CreateGeneralSplitter();
IBaseFilter* CreateMpegVideoCodec();
IBaseFilter* CreateMpegAudioCodec();
IBaseFilter* CreateGeneralVideoDecoder();
IBaseFilter* CreateGeneralAudioDecoder();
// Has no pins until IDMOWrapperFilter::Init names one of the two Windows
// Media decoder objects with its category.
IBaseFilter* CreateDmoWrapperFilter();

// Puts the filters above into the filter registry and the wrapper's class
// into the class registry. Calling it again changes nothing.
void RegisterSystemCodecs();
// Takes them out again (tests that need an empty registry).
void UnregisterSystemCodecs();

} // namespace platform::media
