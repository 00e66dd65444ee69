/*
 * Builds cursor and animation files in memory, reads them back and compares pixels, sizes,
 * hotspots and timing, then exercises the window layer's cursor handles on the headless backend.
 * Damaged files are mostly made by changing or cutting a good one in a single place, so each
 * expected error has one cause. The layer tests write their files to the temp folder, load them by
 * path and look at what the backend recorded. That state is shared by the whole process, so the
 * fixture clears it around each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cursor_file_writer.h"
#include "platform/backend.h"
#include "platform/window/cursor_file.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"

using namespace platform::window;
using fixtures::CursorEntry;

namespace {

// A w × h entry whose pixel (x, y) has a colour of its own; the left column
// is transparent.
CursorEntry PatternEntry(std::uint32_t w, std::uint32_t h, std::uint16_t bits) {
    CursorEntry e;
    e.width = w;
    e.height = h;
    e.bitCount = bits;
    // The hotspot is the middle, rounded down: 13 × 7 gives (6, 3).
    e.hotspotX = static_cast<std::uint16_t>(w / 2);
    e.hotspotY = static_cast<std::uint16_t>(h / 2);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Few colours for the palette depths, exact in 5-5-5.
            auto five = [](std::uint32_t k) { return (k << 3) | (k >> 2); };
            // Two colours serve depths 1 and 2, and 4 × 4 = 16 serve depths 4 and 8, so the
            // palettes have room. five() repeats the upper bits of a 5-bit value below it, so 1
            // becomes 8 and 31 becomes 248 | 7 = 255; such colours survive 16 bits without loss.
            const std::uint32_t rgb = bits <= 2   ? ((x + y) % 2 ? 0xFFFFFF : 0x000000)
                                      : bits <= 8 ? (((x % 4) * 0x40) << 16 | ((y % 4) * 0x40))
                                                  : (five(x % 32) << 16 | five(y % 32) << 8 | five(7));
            // A transparent pixel is 0 as a whole, colour included, because that is what the
            // reader returns for it.
            e.pixels.push_back(x == 0 ? 0 : 0xFF000000u | rgb);
        }
    return e;
}

// The error pointer may be null; tests that expect success mostly pass none.
bool ReadBytes(const std::vector<std::uint8_t>& bytes, CursorShape* shape, CursorFileError* error) {
    return ReadCursorFile(bytes.data(), bytes.size(), shape, error);
}

TEST(CursorFileReader, EveryDepthGivesThePixelsBack) {
    for (std::uint16_t bits : {1, 2, 4, 8, 16, 24, 32}) {
        // An odd width makes the rows need padding to four bytes: 13 pixels take 2 bytes at 1 bit
        // and 39 at 24 bits, stored as 4 and 40.
        const CursorEntry entry = PatternEntry(13, 7, bits);
        CursorShape shape;
        CursorFileError error;
        ASSERT_TRUE(ReadBytes(fixtures::WriteCursorFile({entry}), &shape, &error)) << bits;
        ASSERT_EQ(shape.frames.size(), 1u);
        const CursorImage& image = shape.frames[0];
        EXPECT_EQ(image.width, 13u);
        EXPECT_EQ(image.height, 7u);
        EXPECT_EQ(image.hotspotX, 6);
        EXPECT_EQ(image.hotspotY, 3);
        EXPECT_EQ(image.bitCount, bits);
        EXPECT_EQ(image.pixels, entry.pixels) << bits << " bits";
        // A still cursor has one frame and no steps.
        EXPECT_TRUE(shape.steps.empty());
    }
}

TEST(CursorFileReader, AlphaAndMaskOfTrueColourEntries) {
    CursorEntry e;
    e.width = 2;
    e.height = 1;
    e.bitCount = 32;
    // One pixel with alpha is enough for the alpha channel to be used, and the half transparent
    // colour comes back unchanged, not multiplied by its alpha.
    e.pixels = {0x80102030u, 0x00000000u};
    CursorShape shape;
    ASSERT_TRUE(ReadBytes(fixtures::WriteCursorFile({e}), &shape, nullptr));
    EXPECT_EQ(shape.frames[0].pixels, (std::vector<std::uint32_t>{0x80102030u, 0}));
    // No alpha at all: the mask decides; a masked pixel with a colour would
    // invert the screen and shows its colour instead.
    e.pixels = {0x00102030u, 0x00000000u};
    // A mask value of 0 makes the pixel opaque, so 0x00102030 becomes 0xFF102030.
    e.mask = {0, 1};
    ASSERT_TRUE(ReadBytes(fixtures::WriteCursorFile({e}), &shape, nullptr));
    EXPECT_EQ(shape.frames[0].pixels, (std::vector<std::uint32_t>{0xFF102030u, 0}));
    e.bitCount = 24;
    e.pixels = {0x00FFFFFFu, 0x00000000u};
    // Both pixels are masked: the white one keeps its colour and becomes opaque, the black one
    // becomes transparent.
    e.mask = {1, 1};
    ASSERT_TRUE(ReadBytes(fixtures::WriteCursorFile({e}), &shape, nullptr));
    EXPECT_EQ(shape.frames[0].pixels, (std::vector<std::uint32_t>{0xFFFFFFFFu, 0}));
}

TEST(CursorFileReader, LargestEntryIsTaken) {
    CursorShape shape;
    // The largest entry stands in the middle and has the lowest depth, so neither position nor
    // depth can be what selects it.
    ASSERT_TRUE(ReadBytes(
        fixtures::WriteCursorFile({PatternEntry(16, 16, 8), PatternEntry(48, 48, 4), PatternEntry(32, 32, 32)}), &shape,
        nullptr));
    EXPECT_EQ(shape.frames[0].width, 48u);
    ASSERT_TRUE(
        ReadBytes(fixtures::WriteCursorFile({PatternEntry(32, 32, 4), PatternEntry(32, 32, 24)}), &shape, nullptr));
    EXPECT_EQ(shape.frames[0].bitCount, 24u) << "the same size: the deeper one";
    // The biggest side there is.
    ASSERT_TRUE(ReadBytes(fixtures::WriteCursorFile({PatternEntry(256, 256, 1)}), &shape, nullptr));
    // A directory entry stores its side in one byte, where 0 means 256, so this size cannot simply
    // be read from there.
    EXPECT_EQ(shape.frames[0].width, 256u);
    // An icon directory has no hotspot.
    ASSERT_TRUE(ReadBytes(fixtures::WriteCursorFile({PatternEntry(8, 8, 32)}, 1), &shape, nullptr));
    // The pattern has its hotspot at 4, but in an icon those fields mean something else and must
    // not be used.
    EXPECT_EQ(shape.frames[0].hotspotX, 0);
}

TEST(CursorFileReader, DamagedFilesAreRefused) {
    // The offsets patched below follow from the layout: 6 bytes of directory header and 16 for its
    // single entry put the bitmap header at 22.
    const std::vector<std::uint8_t> good = fixtures::WriteCursorFile({PatternEntry(16, 16, 8)});
    CursorEntry png = PatternEntry(16, 16, 32);
    png.png = true;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        CursorFileError error;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, CursorFileError::Truncated});
    // The cuts fall in the directory header, in the entry, in the bitmap header and just before
    // the last byte of the data.
    for (std::size_t cut : {std::size_t{4}, std::size_t{10}, std::size_t{30}, good.size() - 1})
        cases.push_back(
            {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + cut), CursorFileError::Truncated});
    // Each call starts from a fresh copy of the good file, so damage does not add up. The flag
    // wide selects a field of four bytes instead of two.
    auto patched = [&](const char* what, std::size_t at, std::uint32_t value, bool wide, CursorFileError e) {
        std::vector<std::uint8_t> b = good;
        if (wide)
            fixtures::PutU32(b, at, value);
        else
            fixtures::PutU16(b, at, static_cast<std::uint16_t>(value));
        cases.push_back({what, b, e});
    };
    patched("type 3", 2, 3, false, CursorFileError::NotACursor);
    patched("no entries", 4, 0, false, CursorFileError::NotACursor);
    // 500 entries would need 6 + 500 × 16 = 8006 bytes of directory.
    patched("many entries", 4, 500, false, CursorFileError::Truncated);
    patched("entry too long", 14, 0x10000, true, CursorFileError::Truncated);
    // Offset plus length would wrap around in 32 bits and look small, so this catches a bounds
    // check that adds them that way.
    patched("offset outside", 18, 0xFFFFFFF0u, true, CursorFileError::Truncated);
    patched("width 0", 22 + 4, 0, true, CursorFileError::BadSize);
    patched("width 257", 22 + 4, 257, true, CursorFileError::BadSize);
    // The width is a signed field, in which 0xFFFFFFF0 is -16.
    patched("negative width", 22 + 4, 0xFFFFFFF0u, true, CursorFileError::BadSize);
    // The stored height counts the colour rows and the mask rows together, so this image of 16
    // rows stores 32. 1024 means 512 rows, too many; 31 cannot be halved; 64 means 32 rows, a
    // valid size for which the data is too short.
    patched("height 1024", 22 + 8, 1024, true, CursorFileError::BadSize);
    patched("odd height", 22 + 8, 31, true, CursorFileError::BadSize);
    patched("taller than the data", 22 + 8, 64, true, CursorFileError::Truncated);
    patched("bit count 7", 22 + 14, 7, false, CursorFileError::BadBitmap);
    patched("compressed", 22 + 16, 1, true, CursorFileError::BadBitmap);
    // Eight bits can address 256 colours at most.
    patched("palette too big", 22 + 32, 257, true, CursorFileError::BadBitmap);
    patched("header size 12", 22, 12, true, CursorFileError::BadBitmap);
    patched("header larger than the entry", 22, 0x7FFFFFFF, true, CursorFileError::Truncated);
    // The columns run from 0 to 15, so 16 is the first one outside.
    patched("hotspot outside", 10, 16, false, CursorFileError::BadSize);
    cases.push_back({"png entry", fixtures::WriteCursorFile({png}), CursorFileError::PngEntry});
    cases.push_back(
        {"text", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', '!', '!'}, CursorFileError::NotACursor});
    for (const Case& c : cases) {
        CursorShape shape;
        // A marker that the reader would have to overwrite, to show that a refused file changes
        // nothing in the caller's shape.
        shape.systemId = 99;
        CursorFileError error = CursorFileError::None;
        EXPECT_FALSE(ReadBytes(c.bytes, &shape, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(shape.systemId, 99u) << c.what << ": the output is untouched";
    }
}

std::vector<std::vector<std::uint8_t>> ColourFrames(std::size_t n) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t i = 0; i < n; ++i) {
        // Each frame is one pixel wider than the one before, so a frame can be recognised by its
        // width: 4, 5, 6.
        CursorEntry e = PatternEntry(4 + static_cast<std::uint32_t>(i), 4, 32);
        frames.push_back(fixtures::WriteCursorFile({e}));
    }
    return frames;
}

TEST(CursorFileReader, AnimationFramesRatesAndOrder) {
    fixtures::AniOptions options;
    // Rates count sixtieths of a second: 6 × 1000 / 60 = 100 ms.
    options.displayRate = 6; // 100 ms
    CursorShape shape;
    ASSERT_TRUE(ReadBytes(fixtures::WriteAniFile(ColourFrames(3), options), &shape, nullptr));
    ASSERT_EQ(shape.frames.size(), 3u);
    EXPECT_EQ(shape.frames[2].width, 6u);
    ASSERT_EQ(shape.steps.size(), 3u);
    EXPECT_EQ(shape.cycleMilliseconds, 300u);
    const struct {
        std::uint64_t ms;
        std::uint32_t frame;
    } still[] = {{0, 0}, {99, 0}, {100, 1}, {250, 2}, {300, 0}, {1334, 1}};
    // A step begins exactly at its start time, so 99 is still frame 0 and 100 is frame 1. Times
    // past the cycle wrap: 1334 is 4 × 300 + 134, in the second step.
    for (const auto& c : still)
        EXPECT_EQ(CursorFrameAt(shape, c.ms), c.frame) << c.ms;

    // Rates per step and an order of their own.
    options.rates = {3, 12, 0};
    options.sequence = {2, 0, 2};
    ASSERT_TRUE(ReadBytes(fixtures::WriteAniFile(ColourFrames(3), options), &shape, nullptr));
    ASSERT_EQ(shape.steps.size(), 3u);
    EXPECT_EQ(shape.steps[0].frame, 2u);
    EXPECT_EQ(shape.steps[0].milliseconds, 50u);
    EXPECT_EQ(shape.steps[1].milliseconds, 200u);
    EXPECT_EQ(shape.steps[2].milliseconds, 16u) << "a rate of 0 shows the frame for one sixtieth";
    // The steps start at 0, 50 and 250 ms, so 60 falls in the second, which shows frame 0, and 255
    // in the third, which shows frame 2.
    EXPECT_EQ(CursorFrameAt(shape, 60), 0u);
    EXPECT_EQ(CursorFrameAt(shape, 255), 2u);
    // A shape without steps has a cycle of 0, which must not be used as a divisor.
    EXPECT_EQ(CursorFrameAt(CursorShape{}, 500), 0u);
}

TEST(CursorFileReader, DamagedAnimationsAreRefused) {
    const auto frames = ColourFrames(2);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        CursorFileError error;
    };
    std::vector<Case> cases;
    // Without frames of its own a case uses the two good ones, so just the options differ from a
    // valid file.
    auto with = [&](const char* what, fixtures::AniOptions o, CursorFileError e,
                    std::vector<std::vector<std::uint8_t>> f = {}) {
        cases.push_back({what, fixtures::WriteAniFile(f.empty() ? frames : f, o), e});
    };
    fixtures::AniOptions o;
    o.frameCount = 3;
    with("fewer frames than announced", o, CursorFileError::Truncated);
    o = {};
    o.frameCount = 1025;
    with("too many frames announced", o, CursorFileError::TooManyFrames);
    o = {};
    o.stepCount = 5000;
    with("too many steps", o, CursorFileError::TooManyFrames);
    o = {};
    // With two frames the valid numbers are 0 and 1.
    o.sequence = {0, 2};
    with("order names a missing frame", o, CursorFileError::BadSize);
    o = {};
    o.stepCount = 3;
    o.rates = {1, 1};
    with("fewer rates than steps", o, CursorFileError::Truncated);
    o = {};
    o.attributes = 0;
    with("raw frames", o, CursorFileError::BadBitmap);
    // The second frame ends at byte 40, inside its bitmap header, and the error found in that
    // frame becomes the error of the whole animation.
    with("a damaged frame", {}, CursorFileError::Truncated,
         {frames[0], std::vector<std::uint8_t>(frames[1].begin(), frames[1].begin() + 40)});
    CursorEntry png = PatternEntry(8, 8, 32);
    png.png = true;
    with("a png frame", {}, CursorFileError::PngEntry, {frames[0], fixtures::WriteCursorFile({png})});
    // 1025 frame chunks, though the header asks for fewer.
    std::vector<std::vector<std::uint8_t>> many(1025, frames[0]);
    o = {};
    o.frameCount = 2;
    // The header's count is harmless here, so the chunks themselves have to be counted while
    // reading.
    with("too many frame chunks", o, CursorFileError::TooManyFrames, many);

    const std::vector<std::uint8_t> good = fixtures::WriteAniFile(frames);
    std::vector<std::uint8_t> b = good;
    // The size at byte 4 leaves out the 8 bytes before the contents, so the full file size claims
    // 8 bytes too many.
    fixtures::PutU32(b, 4, static_cast<std::uint32_t>(good.size()));
    cases.push_back({"riff longer than the file", b, CursorFileError::Truncated});
    b = good;
    b[8] = 'X';
    cases.push_back({"not ACON", b, CursorFileError::NotACursor});
    b = good;
    // Byte 16 holds the length of the first chunk, after the 12 bytes of the RIFF header and the
    // chunk's own name.
    fixtures::PutU32(b, 16, 0x7FFFFFF0u);
    cases.push_back({"chunk longer than the riff", b, CursorFileError::Truncated});
    b = good;
    fixtures::PutU32(b, 16, 8);
    cases.push_back({"short header", b, CursorFileError::Truncated});
    cases.push_back({"cut", std::vector<std::uint8_t>(good.begin(), good.begin() + 10), CursorFileError::Truncated});
    for (const Case& c : cases) {
        CursorShape shape;
        CursorFileError error = CursorFileError::None;
        EXPECT_FALSE(ReadBytes(c.bytes, &shape, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

// The window layer's cursors and what the headless backend shows.
class CursorLayerTest : public ::testing::Test {
protected:
    // The backend is chosen before the layer is used. Clearing both the layer and the recordings
    // lets each test count from 0 and keeps handles from an earlier test out.
    void SetUp() override {
        platform::SetBackend(platform::Backend::Headless);
        ShutdownWindowLayer();
        headless::Reset();
    }
    // This also runs after a failed ASSERT, so the temp files do not stay behind.
    void TearDown() override {
        for (const std::string& p : m_files)
            std::remove(p.c_str());
        ShutdownWindowLayer();
        headless::Reset();
    }
    std::u16string WriteTemp(const std::vector<std::uint8_t>& bytes, const char* name) {
        std::string path = ::testing::TempDir() + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        // An ASSERT cannot be used here, since it returns without a value and this function has to
        // return a path; hence the separate test for null.
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        m_files.push_back(path);
        // Each byte becomes one UTF-16 unit, which is right for ASCII paths only.
        return std::u16string(path.begin(), path.end());
    }
    std::vector<std::string> m_files;
};

TEST_F(CursorLayerTest, SystemCursorsAreSharedAndKnownOnly) {
    HCURSOR arrow = LoadCursorW(0, IDC_ARROW);
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(LoadCursorW(0, IDC_ARROW), arrow);
    // The pointer parameter carries the number of a system cursor here, not the address of a name.
    EXPECT_EQ(LoadImageW(0, reinterpret_cast<const char16_t*>(IDC_ARROW), IMAGE_CURSOR, 0, 0, LR_SHARED), arrow);
    EXPECT_EQ(LoadCursorW(0, 12345), nullptr);
    EXPECT_FALSE(DestroyCursor(arrow)) << "shared";
    // The refused destroy must leave the handle usable, since other callers hold the same one.
    ASSERT_NE(GetCursorShape(arrow), nullptr);
    EXPECT_EQ(GetCursorShape(arrow)->systemId, IDC_ARROW);
    EXPECT_EQ(LoadImageW(0, reinterpret_cast<const char16_t*>(IDC_ARROW), 1, 0, 0, 0), nullptr) << "cursors only";
}

TEST_F(CursorLayerTest, HeadlessRecordsWhatIsShown) {
    EXPECT_EQ(headless::ShownCursor().setCount, 0u);
    HCURSOR hand = LoadCursorW(0, IDC_HAND);
    // SetCursor returns the cursor that was set before, so the first call gives null.
    EXPECT_EQ(SetCursor(hand), nullptr);
    auto shown = headless::ShownCursor();
    ASSERT_TRUE(shown.shape);
    EXPECT_EQ(shown.shape->systemId, IDC_HAND);

    fixtures::AniOptions options;
    options.rates = {6, 12};
    const std::u16string path = WriteTemp(fixtures::WriteAniFile(ColourFrames(2), options), "anim.ani");
    HCURSOR animated = LoadImageW(0, path.c_str(), IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE);
    ASSERT_NE(animated, nullptr);
    EXPECT_EQ(SetCursor(animated), hand);
    EXPECT_EQ(GetCursor(), animated);
    shown = headless::ShownCursor();
    EXPECT_EQ(shown.setCount, 2u);
    ASSERT_TRUE(shown.shape);
    EXPECT_EQ(shown.shape->frames.size(), 2u);
    // The steps last 100 and 200 ms: 150 falls in the second, and 301 is 1 ms into the next cycle.
    EXPECT_EQ(headless::ShownCursorFrame(50), 0u);
    EXPECT_EQ(headless::ShownCursorFrame(150), 1u);
    EXPECT_EQ(headless::ShownCursorFrame(301), 0u);

    // Destroyed while shown: it stays on screen until another is set.
    EXPECT_TRUE(DestroyCursor(animated));
    EXPECT_FALSE(DestroyCursor(animated));
    EXPECT_EQ(GetCursor(), nullptr);
    // The recorded shape still has its frames, so what is on screen must not depend on the handle
    // being alive.
    EXPECT_EQ(headless::ShownCursor().shape->frames.size(), 2u);
    EXPECT_EQ(SetCursor(animated), nullptr) << "a dead handle is refused";
    // The null returned above would also fit a successful call, as no cursor was current. The
    // unchanged count is what shows the refusal.
    EXPECT_EQ(headless::ShownCursor().setCount, 2u);

    // Setting null is allowed, unlike setting a dead handle, and takes the shape off the screen.
    SetCursor(nullptr);
    EXPECT_FALSE(headless::ShownCursor().shape);
    ShowCursor(false);
    // Visibility is recorded apart from the shape, and it changes here while no cursor is set.
    EXPECT_FALSE(headless::ShownCursor().visible);
    ShowCursor(true);
    EXPECT_TRUE(headless::ShownCursor().visible);
}

TEST_F(CursorLayerTest, FilesThatCannotBeUsed) {
    EXPECT_EQ(LoadCursorFromFileW(u"/nonexistent/cursor.cur"), nullptr);
    EXPECT_EQ(LoadCursorFromFileW(nullptr), nullptr);
    CursorEntry png = PatternEntry(8, 8, 32);
    png.png = true;
    // This file exists and can be opened, so it is its contents that get it refused.
    EXPECT_EQ(LoadCursorFromFileW(WriteTemp(fixtures::WriteCursorFile({png}), "png.cur").c_str()), nullptr);
    const std::u16string still = WriteTemp(fixtures::WriteCursorFile({PatternEntry(32, 32, 8)}), "still.cur");
    HCURSOR cursor = LoadCursorFromFileW(still.c_str());
    ASSERT_NE(cursor, nullptr);
    ASSERT_NE(GetCursorShape(cursor), nullptr);
    EXPECT_EQ(GetCursorShape(cursor)->frames[0].width, 32u);
    EXPECT_TRUE(DestroyCursor(cursor));
    // Looking up a destroyed handle gives null, so a caller can tell that it is dead.
    EXPECT_EQ(GetCursorShape(cursor), nullptr);
}

} // namespace
