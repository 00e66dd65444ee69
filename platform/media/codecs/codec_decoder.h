#pragma once
// Private to the platform: the decoder filter over FFmpeg's decoders that
// the MPEG-1 codecs, the general decoders and the Windows Media wrapper are
// made from.

#include <vector>

#include "platform/media/graph_interfaces.h"

namespace platform::media::codecs {

enum class DecoderInput {
    MpegPackets,  // MPEG1Packet with our codec parameters
    CodecPackets, // our codec packets
    WindowsMedia, // Windows Media streams as the runtime describes them
};

struct DecoderKind {
    CLSID clsid;
    const char16_t* name;
    bool video;
    DecoderInput input;
};

IBaseFilter* CreateCodecDecoder(const DecoderKind& kind);
// The wrapper: pins appear once Init names a decoder object.
IBaseFilter* CreateDecoderWrapper();

} // namespace platform::media::codecs
