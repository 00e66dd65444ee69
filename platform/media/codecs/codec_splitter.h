#pragma once
// Private to the platform: the splitter filter over FFmpeg's demuxers that
// the MPEG-1, AVI and general splitters are made from.

#include <vector>

#include "platform/media/graph_interfaces.h"

namespace platform::media::codecs {

struct SplitterKind {
    CLSID clsid;
    const char16_t* name;
    // Stream subtypes taken; GUID_NULL among them takes a stream of no kind.
    std::vector<GUID> subtypes;
    // FFmpeg's demuxer names, comma-separated.
    const char* formats;
    // MPEG-1/2 video and MPEG audio leave as MPEG1Packet, as the MPEG-1
    // decoders expect; anything else as our codec packets.
    bool mpegPackets;
};

IBaseFilter* CreateCodecSplitter(const SplitterKind& kind);

} // namespace platform::media::codecs
