/*
 * Turns a format word into the objects that encode or decode one MBC stream. Defaults are applied
 * to the word first. Parts are then built in order of need: the stage before the coder that points
 * to it, and the converter before the frame, motion and filter objects that take its padded size.
 * Everything is gathered in a local set and moved out at the end, so a failure leaves the caller's
 * set empty.
 */
#include "movie/mbc/mbc_codec_setup.h"

bool CreateMbcCodecSet(bool decode, std::uint32_t width, std::uint32_t height, std::uint32_t format,
                       std::uint32_t cpuFeatures, MbcCodecSet* set) {
    if (set == nullptr)
        return false;
    *set = MbcCodecSet{};
    if (width == 0 || height == 0 || width > kMbcMaxDimension || height > kMbcMaxDimension)
        return false;
    // The whole low byte is tested, so a word with only the alpha bit, 0x40, gets no default
    // layout and is refused below.
    if ((format & 0xFF) == 0)
        format |= 3;
    if ((format & 0xF000) == 0)
        format |= 0x2000;
    const std::uint32_t method = (format >> 12) & 15;
    MbcCodecSet made;
    if (method == 1)
        made.stage = std::make_unique<CDeltaStage>();
    else if (method == 2 && decode)
        made.stage = (format & 0x200000) != 0 ? std::unique_ptr<ICodecStage>(std::make_unique<CFloatDctStage>())
                                              : std::make_unique<CFixedDctStage>();
    else if (method == 2)
        made.stage = (format & 0x100000) != 0 ? std::unique_ptr<ICodecStage>(std::make_unique<CFixedDctDualStage>())
                                              : std::make_unique<CFloatDctStage>();
    else
        return false;
    if (!made.stage->Initialize(cpuFeatures))
        return false;

    const std::uint32_t output = format >> 28;
    // The mask is ORed into 32-bit pixels: 0xFF000000 makes them opaque, 0 lets the picture's own
    // alpha through.
    std::uint32_t mask = 0xFF000000u;
    if (output == 1 || output == 2)
        format &= ~0xC0u; // no alpha plane is expected
    else if (output == 3)
        mask = (format & 0xC0) != 0 ? 0 : 0xFF000000u;
    else
        return false;
    const bool rgb = (format & 0x30) != 0;
    if (!rgb && (format & 0x0F) == 0)
        return false;
    if (output == 1)
        made.converter = rgb ? std::unique_ptr<CMbcPixelConverter>(std::make_unique<CMbcRgb24Converter>(width, height))
                             : std::make_unique<CMbcYcc24Converter>(width, height);
    else
        made.converter =
            rgb ? std::unique_ptr<CMbcPixelConverter>(std::make_unique<CMbcRgb32Converter>(width, height, mask))
                : std::make_unique<CMbcYcc32Converter>(width, height, mask);
    // A 100 x 50 picture is padded to 112 x 64, and the parts below are built for that size.
    made.converter->GetPaddedSize(&made.width16, &made.height16, nullptr);
    made.frame = std::make_unique<CMbcMacroblockFrame>(made.width16, made.height16);

    const bool alpha = (format & 0x40) != 0;
    switch (format & 0x3F) {
    case 1:
    case 16:
        // The coder takes a plain pointer to the stage. Moving the set later moves only the
        // ownership, so the stage keeps its address.
        made.coder = std::make_unique<CMbcBlockCoder444>(made.stage.get(), alpha ? 4 : 3);
        break;
    case 2:
        made.coder = std::make_unique<CMbcBlockCoder422>(made.stage.get(), alpha);
        break;
    case 3:
        made.coder = std::make_unique<CMbcBlockCoder420>(made.stage.get(), alpha);
        break;
    default:
        return false;
    }
    made.motion = std::make_unique<CMbcMotionCompensator>(made.width16, made.height16, kMbcSearchRange, !decode);
    if ((format & 0x10000) != 0 || method == 1)
        made.filter = std::make_unique<CMbcNoFilter>(made.width16, made.height16);
    else
        made.filter = std::make_unique<CMbcBlockEdgeFilter>(made.width16, made.height16);

    made.converter->SetCpuFeatures(cpuFeatures);
    made.frame->SetCpuFeatures(cpuFeatures);
    made.coder->SetCpuFeatures(cpuFeatures);
    made.motion->SetCpuFeatures(cpuFeatures);
    made.filter->SetCpuFeatures(cpuFeatures);
    made.format = format;
    *set = std::move(made);
    return true;
}
