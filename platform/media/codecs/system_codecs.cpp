// The system splitters and decoders: their kinds and their registration.

#include "platform/media/codecs/system_codecs.h"

#include "platform/com/class_registry.h"
#include "platform/media/codecs/codec_decoder.h"
#include "platform/media/codecs/codec_splitter.h"
#include "platform/media/codecs/codec_support.h"
#include "platform/media/filter_registry.h"
#include "platform/wmformat/wm_runtime.h"

namespace platform::media {
namespace {

// The container subtypes the engine's file source announces for ".mp4",
// ".mkv" and ".flv".
constexpr GUID kMp4Stream = {0x08E22ADA, 0xB715, 0x45ED, {0x9D, 0x20, 0x7B, 0x87, 0x75, 0x03, 0x01, 0xD4}};
constexpr GUID kMkvStream = {0x49952F4C, 0x3EDC, 0x4A9B, {0x89, 0x06, 0x1D, 0xE0, 0x2A, 0x3D, 0x4B, 0xC2}};
constexpr GUID kFlvStream = {0xF2FAC0F1, 0x3852, 0x4670, {0xAA, 0xC0, 0x90, 0x51, 0xD4, 0x00, 0xAC, 0x54}};

// Built on the first call and kept until the program ends, so the reference stays good for the
// registration and for splitters created later. This splitter's packets are registered as
// MPEG1Packet, which the two MPEG decoders below take.
const codecs::SplitterKind& Mpeg1SplitterKind() {
    static const codecs::SplitterKind kind{
        kMpeg1SplitterClsid, u"MPEG-I Stream Splitter", {MEDIASUBTYPE_MPEG1System}, codecs::kMpegSystemFormats, true};
    return kind;
}
// Registered with CodecVideoPacket and CodecAudioPacket outputs, so its streams go to the general
// decoders and not to the MPEG ones.
const codecs::SplitterKind& AviSplitterKind() {
    static const codecs::SplitterKind kind{
        kAviSplitterClsid, u"AVI Splitter", {MEDIASUBTYPE_Avi}, codecs::kAviFormats, false};
    return kind;
}
// The list doubles as the registered input types. Its null subtype lets the splitter be tried on a
// stream of no known kind, because the graph's matching treats a null GUID as fitting any other.
const codecs::SplitterKind& GeneralSplitterKind() {
    static const codecs::SplitterKind kind{kGeneralSplitterClsid,
                                           u"Media Splitter",
                                           {kMp4Stream, kMkvStream, kFlvStream, MEDIASUBTYPE_MPEG1Audio,
                                            MEDIASUBTYPE_MPEG1Video, MEDIASUBTYPE_WAVE, MEDIASUBTYPE_NULL},
                                           codecs::kGeneralFormats,
                                           false};
    return kind;
}

// The third value is true for video and false for audio. The last one must agree with the input
// subtype registered below: MpegPackets with MPEG1Packet, CodecPackets with the two Codec packet
// subtypes.
constexpr codecs::DecoderKind kMpegVideoKind{kMpegVideoCodecClsid, u"MPEG Video Decoder", true,
                                             codecs::DecoderInput::MpegPackets};
constexpr codecs::DecoderKind kMpegAudioKind{kMpegAudioCodecClsid, u"MPEG Audio Decoder", false,
                                             codecs::DecoderInput::MpegPackets};
constexpr codecs::DecoderKind kGeneralVideoKind{kGeneralVideoDecoderClsid, u"Video Decoder", true,
                                                codecs::DecoderInput::CodecPackets};
constexpr codecs::DecoderKind kGeneralAudioKind{kGeneralAudioDecoderClsid, u"Audio Decoder", false,
                                                codecs::DecoderInput::CodecPackets};

// Keeps the order of VideoOutputFormats, best first. Both video decoders register this same list,
// so a format added there is announced by both.
std::vector<std::pair<GUID, GUID>> VideoOutputs() {
    std::vector<std::pair<GUID, GUID>> types;
    for (const codecs::VideoOutputFormat& f : codecs::VideoOutputFormats())
        types.emplace_back(MEDIATYPE_Video, f.subtype);
    return types;
}

// NewFunctionFactory is given a function that answers IUnknown, so this turns the filter pointer
// into one. The reference passes through to the caller.
IUnknown* NewWrapper() {
    return CreateDmoWrapperFilter();
}

} // namespace

// This and the creators below take no arguments, so that their addresses can stand in the
// registrations as create functions. The graph calls them when it looks for a filter to try.
IBaseFilter* CreateMpeg1Splitter() {
    return codecs::CreateCodecSplitter(Mpeg1SplitterKind());
}
IBaseFilter* CreateAviSplitter() {
    return codecs::CreateCodecSplitter(AviSplitterKind());
}
IBaseFilter* CreateGeneralSplitter() {
    return codecs::CreateCodecSplitter(GeneralSplitterKind());
}
IBaseFilter* CreateMpegVideoCodec() {
    return codecs::CreateCodecDecoder(kMpegVideoKind);
}
IBaseFilter* CreateMpegAudioCodec() {
    return codecs::CreateCodecDecoder(kMpegAudioKind);
}
IBaseFilter* CreateGeneralVideoDecoder() {
    return codecs::CreateCodecDecoder(kGeneralVideoKind);
}
IBaseFilter* CreateGeneralAudioDecoder() {
    return codecs::CreateCodecDecoder(kGeneralAudioKind);
}
IBaseFilter* CreateDmoWrapperFilter() {
    return codecs::CreateDecoderWrapper();
}

// The registered types form the chains the graph builder follows: an MPEG-1 system stream goes
// through MPEG1Packet to the MPEG decoders, other containers through the Codec packet subtypes to
// the general ones, and all decoders end in RGB or PCM. Input and output subtypes must be changed
// in pairs, or a chain breaks.
void RegisterSystemCodecs() {
    const std::pair<GUID, GUID> pcm{MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
    RegisterMediaFilter({kMpeg1SplitterClsid,
                         Mpeg1SplitterKind().name,
                         MERIT_NORMAL,
                         {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System}},
                         {{MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Packet}, {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Packet}},
                         false,
                         &CreateMpeg1Splitter});
    RegisterMediaFilter(
        {kAviSplitterClsid,
         AviSplitterKind().name,
         MERIT_NORMAL,
         {{MEDIATYPE_Stream, MEDIASUBTYPE_Avi}},
         {{MEDIATYPE_Video, MEDIASUBTYPE_CodecVideoPacket}, {MEDIATYPE_Audio, MEDIASUBTYPE_CodecAudioPacket}},
         false,
         &CreateAviSplitter});
    // Taken from the kind itself, so the registration and the splitter cannot disagree about the
    // containers accepted.
    std::vector<std::pair<GUID, GUID>> generalInputs;
    for (const GUID& subtype : GeneralSplitterKind().subtypes)
        generalInputs.emplace_back(MEDIATYPE_Stream, subtype);
    // Below the splitters for one container: it is the search's last resort.
    RegisterMediaFilter(
        {kGeneralSplitterClsid,
         GeneralSplitterKind().name,
         MERIT_UNLIKELY,
         generalInputs,
         {{MEDIATYPE_Video, MEDIASUBTYPE_CodecVideoPacket}, {MEDIATYPE_Audio, MEDIASUBTYPE_CodecAudioPacket}},
         false,
         &CreateGeneralSplitter});
    RegisterMediaFilter({kMpegVideoCodecClsid,
                         kMpegVideoKind.name,
                         MERIT_NORMAL,
                         {{MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Packet}},
                         VideoOutputs(),
                         false,
                         &CreateMpegVideoCodec});
    RegisterMediaFilter({kMpegAudioCodecClsid,
                         kMpegAudioKind.name,
                         MERIT_NORMAL,
                         {{MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Packet}},
                         {pcm},
                         false,
                         &CreateMpegAudioCodec});
    RegisterMediaFilter({kGeneralVideoDecoderClsid,
                         kGeneralVideoKind.name,
                         MERIT_NORMAL,
                         {{MEDIATYPE_Video, MEDIASUBTYPE_CodecVideoPacket}},
                         VideoOutputs(),
                         false,
                         &CreateGeneralVideoDecoder});
    RegisterMediaFilter({kGeneralAudioDecoderClsid,
                         kGeneralAudioKind.name,
                         MERIT_NORMAL,
                         {{MEDIATYPE_Audio, MEDIASUBTYPE_CodecAudioPacket}},
                         {pcm},
                         false,
                         &CreateGeneralAudioDecoder});
    wmformat::SetWmvcoreAvailable(true);
    // The wrapper goes into the class registry and not the filter registry, so the graph never
    // tries it by itself. The test keeps a factory that is already there.
    if (!com::IsClassRegistered(CLSID_DMOWrapperFilter)) {
        IClassFactory* factory = com::NewFunctionFactory(&NewWrapper);
        com::RegisterClassFactory(CLSID_DMOWrapperFilter, factory);
        // Gives up the reference from the creation; the registry's own hold keeps the factory
        // alive.
        factory->Release();
    }
}

// Undoes each step of RegisterSystemCodecs, so a filter registered there needs its id in this list
// too. A null factory takes the wrapper's class out.
void UnregisterSystemCodecs() {
    for (const CLSID& id : {kMpeg1SplitterClsid, kAviSplitterClsid, kGeneralSplitterClsid, kMpegVideoCodecClsid,
                            kMpegAudioCodecClsid, kGeneralVideoDecoderClsid, kGeneralAudioDecoderClsid})
        UnregisterMediaFilter(id);
    com::RegisterClassFactory(CLSID_DMOWrapperFilter, nullptr);
    wmformat::SetWmvcoreAvailable(false);
}

} // namespace platform::media
