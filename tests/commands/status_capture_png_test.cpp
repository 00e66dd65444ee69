// Screen captures written into the save folder as PNG and read back with
// libpng's own reader: the whole screen, a rectangle of it at its own size
// and a rectangle stretched to a size, each checked pixel by pixel against
// the two colours of the picture on screen.

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/opcodes/family_b8_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "image/surface/memory_image.h"
#include "image/surface/pixel_format.h"
#include "platform/os/file.h"
#include "state/status/status_file_manager.h"
#include "tests/commands/system_commands_support.h"

namespace {

using systemtest::Int;
using systemtest::kCapture;
using systemtest::Op;
using systemtest::Str;
using systemtest::SystemHarness;

// Checks captured screens against a known picture, half one colour and half the other.
// TwoColourPicture saves that picture, a script puts it on a layer, captures the screen and writes
// three files, and ReadPngWithLibpng decodes them independently of the engine's own image code.
// The pixels are then compared by column, since the colour depends on x alone. The writes must
// have finished before the files are read. Colours are held as red, green, blue without alpha, the
// form DecodedPng::Rgb returns.
constexpr std::uint32_t kCaptureLeft = 0x20C040;
constexpr std::uint32_t kCaptureRight = 0x4080F0;

// The result of one decode. When ok is false, error holds libpng's message and the pixels must not
// be used. rgba has four bytes a pixel and no padding between rows.
struct DecodedPng {
    bool ok = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    std::string error;
    // Leaves the alpha byte out: 20 C0 40 FF gives 0x20C040. The position is not checked, so the
    // caller compares the size with the expected one first.
    std::uint32_t Rgb(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
    }
};

DecodedPng ReadPngWithLibpng(const std::filesystem::path& path) {
    DecodedPng out;
    png_image image{};
    // libpng's simplified reader wants the structure zeroed and the version filled in before the
    // first call, and refuses to start otherwise.
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.string().c_str()) == 0) {
        out.error = image.message;
        return out;
    }
    // Has to be set before PNG_IMAGE_SIZE, which works the size out from the format. An 8 by 8
    // image needs 8 * 8 * 4 = 256 bytes. libpng converts whatever the file holds to this format.
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which is what Rgb counts on.
    if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
        out.error = image.message;
        png_image_free(&image);
        return out;
    }
    out.ok = true;
    out.width = image.width;
    out.height = image.height;
    return out;
}

// Packs a point into one script integer, x in the low 32 bits and y in the high 32: (6,5) becomes
// 5 * 4294967296 + 6 = 21474836486. Both go through an unsigned type first, so a negative x would
// not spill its sign into y.
std::string CapturePoint(std::int32_t x, std::int32_t y) {
    const std::uint64_t packed =
        static_cast<std::uint32_t>(x) | static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) << 32;
    return "  OP_PUSH_INT " + std::to_string(static_cast<std::int64_t>(packed)) + "\n";
}

// The size is popped after the rectangle, whose left-top comes first.
std::string WriteScreen(const std::string& name, std::int32_t w, std::int32_t h, std::int32_t l, std::int32_t t,
                        std::int32_t r, std::int32_t b) {
    // Pushed in the reverse of the order in which the command pops them. All zeros ask for the
    // whole screen at its own size. kCapture then records the registers, giving one entry in
    // m_seen for each write.
    return CapturePoint(w, h) + CapturePoint(r, b) + CapturePoint(l, t) + Str("sr8", name) +
           Op("OPSTATUS_WRITESCREEN") + kCapture;
}

class StatusCapturePngTest : public SystemHarness {
protected:
    // A screen-sized picture: the left half one colour, the right another.
    std::string TwoColourPicture() {
        CMemoryImage image;
        EXPECT_TRUE(image.CreateWithFormat(kWidth, kHeight, PixelFormat::X8R8G8B8));
        const std::int32_t half = static_cast<std::int32_t>(kWidth / 2);
        const RECT left{0, 0, half, static_cast<std::int32_t>(kHeight)};
        const RECT right{half, 0, static_cast<std::int32_t>(kWidth), static_cast<std::int32_t>(kHeight)};
        // The colour constants have no alpha, so it is added here to make the fill opaque. The
        // left rectangle ends at the column where the right one begins, which leaves no gap and no
        // overlap.
        image.FillRect(0xFF000000u | kCaptureLeft, &left);
        image.FillRect(0xFF000000u | kCaptureRight, &right);
        const std::string path = (m_dir / "halves.png").string();
        EXPECT_TRUE(image.SavePng(platform::os::FromSystemPath(path).c_str(), nullptr, 0));
        return path;
    }
};

TEST_F(StatusCapturePngTest, CapturedPixelsReadBackWithLibpng) {
    const std::int32_t half = static_cast<std::int32_t>(kWidth / 2);
    const std::string picture = TwoColourPicture();
    // The picture goes onto a layer and the script sleeps before capturing, so that a frame with
    // the picture has been presented. One capture then serves the three writes. The rectangle is 8
    // by 8 and straddles the middle, four columns on each side. The stretched one takes 12 by 10
    // pixels from the right half alone and shrinks them to 6 by 5, so no mixing of the two colours
    // can occur at its edges.
    Run(Int("ir8", 2) + Str("sr8", picture) + CapturePoint(0, 0) + "  .byte " + std::to_string(kFamilyLayer) + ", " +
        std::to_string(OPLAYER_CREATESURFACE) + "\n" + Int("ir8", 40) + Op("OPTHREAD_SLEEP") +
        Op("OPSTATUS_CAPTURESCREEN") + WriteScreen("whole.png", 0, 0, 0, 0, 0, 0) +
        WriteScreen("rect.png", 0, 0, half - 4, 2, half + 4, 10) +
        WriteScreen("stretched.png", 6, 5, half + 2, 20, half + 14, 30));
    Step(6);
    ASSERT_EQ(m_seen.size(), 3u) << DumpLines();
    for (const auto& seen : m_seen)
        EXPECT_EQ(seen.ir1, 1) << DumpLines();
    // libpng reads past the manager: its replaces must have landed.
    m_context->m_statusFileManager->WaitForWrites();

    struct Case {
        const char* file;
        std::uint32_t width;
        std::uint32_t height;
        // Columns below this one show the left colour.
        std::uint32_t split;
    };
    const Case cases[] = {
        {"whole.png", kWidth, kHeight, kWidth / 2},
        {"rect.png", 8, 8, 4},
        {"stretched.png", 6, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const DecodedPng png = ReadPngWithLibpng(SaveFolder() / c.file);
        ASSERT_TRUE(png.ok) << png.error;
        // The sizes must match before the loops run, since Rgb indexes without a check.
        ASSERT_EQ(png.width, c.width);
        ASSERT_EQ(png.height, c.height);
        int wrong = 0;
        for (std::uint32_t y = 0; y < png.height; ++y)
            for (std::uint32_t x = 0; x < png.width; ++x) {
                // With a split of 0 no column counts as left, so the whole stretched image must
                // have the right colour.
                const std::uint32_t expected = x < c.split ? kCaptureLeft : kCaptureRight;
                // The count rises on a mismatch alone, and the first four are reported in detail.
                // The rest show up in the total below, which keeps a wholly wrong image from
                // flooding the output.
                if (png.Rgb(x, y) != expected && wrong++ < 4)
                    ADD_FAILURE() << "pixel (" << x << "," << y << ") is 0x" << std::hex << png.Rgb(x, y)
                                  << ", expected 0x" << expected;
            }
        EXPECT_EQ(wrong, 0);
    }
    // The log repeats the size as requested: (0,0) for the whole screen, not the size it turned
    // out to have.
    EXPECT_TRUE(HasLine(u"Write capture screen to file. file[whole.png] size(0,0)")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Write capture screen to file. file[stretched.png] size(6,5)")) << DumpLines();
}

} // namespace
