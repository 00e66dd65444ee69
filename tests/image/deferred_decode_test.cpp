// Loads whose pixels are decoded on a worker: the call answers what the
// decode in the call would, the pixels are the same, and nothing reaches
// them before the decode has ended.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/file/image_file.h"
#include "image/surface/memory_image.h"
#include "image/surface/pixel_format.h"
#include "platform/os/file.h"
#include "tests/common/png_damage.h"

namespace deferredtest {

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::filesystem::path TempPath(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("deferred_decode_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + name);
}

std::u16string EnginePath(const std::filesystem::path& p) {
    return platform::os::FromSystemPath(p.string());
}

std::u16string WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = TempPath(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return EnginePath(path);
}

// A picture large enough for many rows and blocks, saved by the engine's
// own writers.
std::u16string WriteGradient(const std::string& name, std::uint32_t kind, bool alpha, std::uint32_t width = 203,
                             std::uint32_t height = 157) {
    CMemoryImage image;
    EXPECT_TRUE(image.Create(width, height, alpha ? 1 : 0));
    {
        CImageLock lock(&image);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint8_t* p = lock.GetBits() + y * lock.GetPitch() + x * 4;
                p[0] = static_cast<std::uint8_t>(x * 3 + y);
                p[1] = static_cast<std::uint8_t>(y * 5);
                p[2] = static_cast<std::uint8_t>((x ^ y) * 7);
                p[3] = alpha ? static_cast<std::uint8_t>(x + y * 2) : 0xFF;
            }
    }
    const auto path = TempPath(name);
    const std::u16string engine = EnginePath(path);
    const bool saved = kind == ImageFileKind::Png ? image.SavePng(engine.c_str(), nullptr, 0)
                                                  : image.SaveGbcf(engine.c_str(), nullptr, 0);
    EXPECT_TRUE(saved) << name;
    return engine;
}

std::string FixturePath(const std::string& name) {
    return std::string(IMAGE_FIXTURE_DIR) + "/" + name;
}

// Every row of the picture as the image holds it.
std::vector<std::uint8_t> Rows(CImage& image) {
    std::uint32_t w = 0, h = 0;
    image.GetSize(&w, &h);
    std::vector<std::uint8_t> out;
    CImageLock lock(&image);
    if (!lock.IsLocked())
        return out;
    const std::size_t rowBytes = std::size_t{w} * PixelFormatBytesPerPixel(image.GetFormat());
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = lock.GetBits() + static_cast<std::int64_t>(y) * lock.GetPitch();
        out.insert(out.end(), row, row + rowBytes);
    }
    return out;
}

// Holds every put-off decode at its start until opened; a decode held
// for ten seconds gives up and says so.
struct DecodeGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
    std::atomic<int> started{0};
    std::atomic<bool> timedOut{false};
};

DecodeGate& Gate() {
    static DecodeGate gate;
    return gate;
}

void HoldAtGate() {
    DecodeGate& gate = Gate();
    ++gate.started;
    std::unique_lock<std::mutex> lock(gate.mutex);
    if (!gate.opened.wait_for(lock, std::chrono::seconds(10), [&] { return gate.open; }))
        gate.timedOut = true;
}

void SetGate(bool open) {
    DecodeGate& gate = Gate();
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = open;
    }
    gate.opened.notify_all();
}

// Opens the gate from another thread after a while.
std::thread OpenGateSoon() {
    return std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetGate(true);
    });
}

struct Reported {
    std::u16string name;
    std::u16string reason;
    std::thread::id thread;
};

std::vector<Reported>& Reports() {
    static std::vector<Reported> reports;
    return reports;
}

void Record(void*, const char16_t* name, const char16_t* reason) {
    Reports().push_back({name, reason, std::this_thread::get_id()});
}

class DeferredDecodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Gate().started = 0;
        Gate().timedOut = false;
        SetGate(true);
        SetDeferredDecodeHook(&HoldAtGate);
        Reports().clear();
        SetImageLoadFailureSink(&Record, this);
    }
    void TearDown() override {
        SetGate(true);
        SetDeferredDecodeHook(nullptr);
        ClearImageLoadFailureSink(this);
        EXPECT_FALSE(Gate().timedOut.load());
    }

    // The load as it was: decoded in the call.
    static bool LoadNow(CMemoryImage& image, const std::u16string& path) {
        CImageFile file;
        return image.LoadFromFile(path.c_str(), &file);
    }
    static bool LoadDeferred(CMemoryImage& image, const std::u16string& path) {
        CImageFile file;
        image.SetDeferredDecode(true);
        return image.LoadFromFile(path.c_str(), &file);
    }
};

std::vector<std::u16string> SoundPictures() {
    std::vector<std::u16string> paths;
    for (const char* name : {"rgba8", "rgb8_interlaced", "palette_trns", "grey8", "grey_alpha16", "rgb16"})
        paths.push_back(platform::os::FromSystemPath(FixturePath(std::string("png/") + name + ".png")));
    for (const char* name : {"delta24", "delta32", "hadamard24", "hadamard32", "plane", "raw24", "single"})
        paths.push_back(platform::os::FromSystemPath(FixturePath(std::string("gbcf/") + name + ".gbc")));
    paths.push_back(WriteGradient("gradient.png", ImageFileKind::Png, false));
    paths.push_back(WriteGradient("gradient_alpha.png", ImageFileKind::Png, true));
    paths.push_back(WriteGradient("gradient.gbc", ImageFileKind::Gbcf, false));
    paths.push_back(WriteGradient("gradient_alpha.gbc", ImageFileKind::Gbcf, true));
    return paths;
}

} // namespace deferredtest

using namespace deferredtest;

TEST_F(DeferredDecodeTest, PixelsAreThoseOfTheDecodeInTheCall) {
    for (const std::u16string& path : SoundPictures()) {
        const std::string label(path.begin(), path.end());
        CMemoryImage now, later;
        ASSERT_TRUE(LoadNow(now, path)) << label;
        ASSERT_TRUE(LoadDeferred(later, path)) << label;
        std::uint32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
        now.GetSize(&w1, &h1);
        later.GetSize(&w2, &h2);
        EXPECT_EQ(w2, w1) << label;
        EXPECT_EQ(h2, h1) << label;
        EXPECT_EQ(later.GetFormat(), now.GetFormat()) << label;
        EXPECT_EQ(later.GetColorKey(), now.GetColorKey()) << label;
        EXPECT_EQ(std::u16string(later.GetSourceName()), std::u16string(now.GetSourceName())) << label;
        EXPECT_EQ(Rows(later), Rows(now)) << label;
    }
    EXPECT_TRUE(Reports().empty());
}

// The decode is held until the call has returned: a load that waited for
// it would hold the gate for ten seconds, which the fixture reports.
TEST_F(DeferredDecodeTest, TheCallDoesNotWaitForTheDecode) {
    const std::u16string path = WriteGradient("held.png", ImageFileKind::Png, true);
    CMemoryImage now;
    ASSERT_TRUE(LoadNow(now, path));
    SetGate(false);
    CMemoryImage later;
    ASSERT_TRUE(LoadDeferred(later, path));
    std::uint32_t w = 0, h = 0;
    later.GetSize(&w, &h);
    EXPECT_EQ(w, 203u);
    EXPECT_EQ(h, 157u);
    EXPECT_EQ(later.GetFormat(), PixelFormat::A8R8G8B8);
    EXPECT_TRUE(later.HasAlpha());
    std::thread opener = OpenGateSoon();
    // The first access waits, then sees the whole picture.
    EXPECT_EQ(Rows(later), Rows(now));
    opener.join();
    EXPECT_EQ(Gate().started.load(), 1);
}

// Each way to the pixels, taken first while the decode is held: every one
// waits and sees the decoded picture, never a part of it.
TEST_F(DeferredDecodeTest, EveryWayToThePixelsWaits) {
    const std::u16string path = WriteGradient("ways.png", ImageFileKind::Png, true);
    CMemoryImage reference;
    ASSERT_TRUE(LoadNow(reference, path));
    const std::vector<std::uint8_t> expected = Rows(reference);
    const std::uint32_t corner = reference.GetPixelColor(202, 156);

    struct Way {
        const char* name;
        bool (*check)(CMemoryImage& image, CMemoryImage& reference);
    };
    const Way ways[] = {
        {"GetPixel", [](CMemoryImage& image,
                        CMemoryImage& ref) { return image.GetPixelColor(202, 156) == ref.GetPixelColor(202, 156); }},
        {"GetDesc",
         [](CMemoryImage& image, CMemoryImage& ref) {
             const CImageDesc& desc = image.GetDesc();
             const CImageDesc& want = ref.GetDesc();
             return std::equal(want.m_bits, want.m_bits + want.m_pitch * 157, desc.m_bits);
         }},
        {"CopyFrom",
         [](CMemoryImage& image, CMemoryImage& ref) {
             CMemoryImage copy;
             copy.Create(203, 157, 1);
             return copy.CopyFrom(&image, 0, 0, nullptr) == 1 && Rows(copy) == Rows(ref);
         }},
        {"FillRect",
         [](CMemoryImage& image, CMemoryImage& ref) {
             const RECT corner{0, 0, 1, 1};
             image.FillRect(0x12345678u, &corner);
             return image.GetPixelColor(0, 0) == 0x12345678u && image.GetPixelColor(1, 0) == ref.GetPixelColor(1, 0);
         }},
        {"SavePng",
         [](CMemoryImage& image, CMemoryImage& ref) {
             const std::u16string out = EnginePath(TempPath("ways_saved.png"));
             CMemoryImage back;
             return image.SavePng(out.c_str(), nullptr, 0) && LoadNow(back, out) && Rows(back) == Rows(ref);
         }},
        {"SetColorKeyFromPixel",
         [](CMemoryImage& image, CMemoryImage&) {
             // Refused for alpha pictures, but only after the pixel is read.
             return image.SetColorKeyFromPixel(5, 5) == 0;
         }},
        {"Lock", [](CMemoryImage& image, CMemoryImage& ref) { return Rows(image) == Rows(ref); }},
    };
    for (const Way& way : ways) {
        SetGate(false);
        CMemoryImage image;
        ASSERT_TRUE(LoadDeferred(image, path)) << way.name;
        std::thread opener = OpenGateSoon();
        EXPECT_TRUE(way.check(image, reference)) << way.name;
        opener.join();
    }
    EXPECT_EQ(Rows(reference), expected);
    EXPECT_EQ(reference.GetPixelColor(202, 156), corner);
}

TEST_F(DeferredDecodeTest, ReleaseAndReloadWhileTheDecodeIsHeld) {
    const std::u16string path = WriteGradient("release.gbc", ImageFileKind::Gbcf, false);
    const std::u16string other = WriteGradient("other.png", ImageFileKind::Png, true);
    {
        SetGate(false);
        auto* image = new CMemoryImage;
        ASSERT_TRUE(LoadDeferred(*image, path));
        std::thread opener = OpenGateSoon();
        EXPECT_EQ(image->Release(), 0);
        opener.join();
    }
    {
        // A second load into the same image waits for the first decode
        // before its pixels are made again.
        SetGate(false);
        CMemoryImage image;
        ASSERT_TRUE(LoadDeferred(image, path));
        std::thread opener = OpenGateSoon();
        ASSERT_TRUE(LoadDeferred(image, other));
        opener.join();
        CMemoryImage now;
        ASSERT_TRUE(LoadNow(now, other));
        EXPECT_EQ(Rows(image), Rows(now));
    }
    {
        // Destroyed without a release: the destructor waits too.
        SetGate(false);
        auto image = std::make_unique<CMemoryImage>();
        ASSERT_TRUE(LoadDeferred(*image, path));
        std::thread opener = OpenGateSoon();
        image.reset();
        opener.join();
    }
}

namespace deferredtest {

bool UntilStarted(int count) {
    for (int i = 0; i < 500 && Gate().started.load() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Gate().started.load() >= count;
}

} // namespace deferredtest

// A decode holds a decoded copy of its picture beside the image's pixels:
// large pictures take turns, so a scene's loads peak as when decoded one by
// one, while small ones still decode side by side.
TEST_F(DeferredDecodeTest, LargeDecodesTakeTurns) {
    const std::u16string big[2] = {WriteGradient("big0.png", ImageFileKind::Png, true, 1600, 1400),
                                   WriteGradient("big1.png", ImageFileKind::Png, true, 1600, 1400)};
    const std::u16string small[2] = {WriteGradient("small0.png", ImageFileKind::Png, true),
                                     WriteGradient("small1.png", ImageFileKind::Png, true)};
    {
        SetGate(false);
        Gate().started = 0;
        CMemoryImage images[2];
        ASSERT_TRUE(LoadDeferred(images[0], big[0]));
        ASSERT_TRUE(LoadDeferred(images[1], big[1]));
        ASSERT_TRUE(UntilStarted(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(Gate().started.load(), 1);
        SetGate(true);
        for (int i = 0; i < 2; ++i) {
            CMemoryImage now;
            ASSERT_TRUE(LoadNow(now, big[i]));
            EXPECT_EQ(Rows(images[i]), Rows(now)) << i;
        }
    }
    {
        SetGate(false);
        Gate().started = 0;
        CMemoryImage images[2];
        ASSERT_TRUE(LoadDeferred(images[0], small[0]));
        ASSERT_TRUE(LoadDeferred(images[1], small[1]));
        EXPECT_TRUE(UntilStarted(2));
        SetGate(true);
    }
}

// What a cheap look at the file can tell is answered in the call, with the
// reason the decode in the call gives, and no decode is put off.
TEST_F(DeferredDecodeTest, BrokenFilesAnswerInTheCall) {
    const std::vector<std::uint8_t> png = ReadAll(FixturePath("png/rgba8.png"));
    const std::vector<std::uint8_t> gbcf = ReadAll(FixturePath("gbcf/delta24.gbc"));
    ASSERT_GT(png.size(), 60u);
    ASSERT_GT(gbcf.size(), 60u);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool exists;
    };
    std::vector<Case> cases;
    cases.push_back({"missing", {}, false});
    cases.push_back({"empty", {}, true});
    cases.push_back({"junk", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}, true});
    cases.push_back({"png cut in its data", std::vector<std::uint8_t>(png.begin(), png.end() - 30), true});
    cases.push_back({"png without IEND", std::vector<std::uint8_t>(png.begin(), png.end() - 12), true});
    {
        auto bad = png;
        bad[40] ^= 0x10; // inside IHDR or IDAT: its CRC no longer holds
        cases.push_back({"png with a wrong CRC", bad, true});
    }
    cases.push_back({"gbcf cut short", std::vector<std::uint8_t>(gbcf.begin(), gbcf.end() - 20), true});
    {
        auto bad = gbcf;
        bad[18] = 0xFF; // the format word
        bad[19] = 0xFF;
        cases.push_back({"gbcf with a layout not read", bad, true});
    }
    for (const Case& c : cases) {
        const std::u16string path =
            c.exists ? WriteBytes(std::string("broken_") + std::to_string(&c - cases.data()), c.bytes)
                     : EnginePath(TempPath("not_there.png"));
        CMemoryImage now, later;
        Reports().clear();
        const bool nowLoaded = LoadNow(now, path);
        const std::vector<Reported> nowReports = Reports();
        Reports().clear();
        Gate().started = 0;
        EXPECT_EQ(LoadDeferred(later, path), nowLoaded) << c.name;
        EXPECT_EQ(Gate().started.load(), 0) << c.name;
        ASSERT_EQ(Reports().size(), nowReports.size()) << c.name;
        for (std::size_t i = 0; i < nowReports.size(); ++i)
            EXPECT_EQ(Reports()[i].reason, nowReports[i].reason) << c.name;
    }
}

// Damage the cheap look cannot see (the compressed data under a CRC that
// holds): the load answers true, the pixels stay zero, and the reason the
// decode in the call would have given reaches the sink once the decode has
// failed, on the sink's own thread.
TEST_F(DeferredDecodeTest, ADamagedBodyFailsLaterWithTheSameReason) {
    std::vector<std::uint8_t> png = ReadAll(FixturePath("png/rgba8.png"));
    ASSERT_TRUE(testcommon::DamagePngImageData(png));
    const std::u16string path = WriteBytes("damaged_body.png", png);

    CMemoryImage now;
    ASSERT_FALSE(LoadNow(now, path));
    ASSERT_EQ(Reports().size(), 1u);
    const std::u16string reason = Reports()[0].reason;
    Reports().clear();

    CMemoryImage later;
    ASSERT_TRUE(LoadDeferred(later, path));
    std::uint32_t w = 0, h = 0;
    later.GetSize(&w, &h);
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(h, 5u);
    const std::vector<std::uint8_t> rows = Rows(later);
    ASSERT_EQ(rows.size(), std::size_t{7} * 5 * 4);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), std::uint8_t{0}), static_cast<std::ptrdiff_t>(rows.size()));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].name, path);
    EXPECT_EQ(Reports()[0].reason, reason);
    EXPECT_EQ(Reports()[0].thread, std::this_thread::get_id());

    // The failure belongs to those pixels: pixels made anew, made by hand or
    // loaded in the call, are not failed ones.
    EXPECT_TRUE(later.PixelsFailed());
    ASSERT_TRUE(later.Create(4, 4, 0));
    EXPECT_FALSE(later.PixelsFailed());
    CMemoryImage reloaded;
    ASSERT_TRUE(LoadDeferred(reloaded, path));
    reloaded.AwaitPixels();
    EXPECT_TRUE(reloaded.PixelsFailed());
    reloaded.SetDeferredDecode(false);
    ASSERT_TRUE(LoadNow(reloaded, platform::os::FromSystemPath(FixturePath("png/rgba8.png"))));
    EXPECT_FALSE(reloaded.PixelsFailed());

    // A failure met by a waiter on another thread is told on the sink's
    // thread at its next report.
    Reports().clear();
    SetGate(false);
    CMemoryImage elsewhere;
    ASSERT_TRUE(LoadDeferred(elsewhere, path));
    std::thread other([&] {
        SetGate(true);
        elsewhere.AwaitPixels();
    });
    other.join();
    EXPECT_TRUE(Reports().empty());
    ReportDeferredImageFailures();
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].reason, reason);
    EXPECT_EQ(Reports()[0].thread, std::this_thread::get_id());
}

namespace deferredtest {

std::uint32_t PngCrc(const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * k)));
}

// One chunk with its length and a CRC that holds.
void AppendChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    PutBe32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBe32(out, PngCrc(out.data() + start, out.size() - start));
}

// A sound chunk structure whose header claims far more pixels than its
// few bytes of data could ever inflate to.
std::vector<std::uint8_t> PngClaiming(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    PutBe32(header, width);
    PutBe32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    AppendChunk(png, "IEND", {});
    return png;
}

} // namespace deferredtest

// A header that claims more than the data can hold is refused in the call,
// as the decode in the call refuses it, before any pixel is made.
TEST_F(DeferredDecodeTest, AClaimTheDataCannotHoldIsRefusedInTheCall) {
    const std::u16string path = WriteBytes("claims_too_much.png", PngClaiming(8000, 8000));
    CMemoryImage now;
    ASSERT_FALSE(LoadNow(now, path));
    ASSERT_EQ(Reports().size(), 1u);
    const std::u16string reason = Reports()[0].reason;
    Reports().clear();
    Gate().started = 0;
    CMemoryImage later;
    EXPECT_FALSE(LoadDeferred(later, path));
    EXPECT_EQ(Gate().started.load(), 0);
    std::uint32_t w = 0, h = 0;
    later.GetSize(&w, &h);
    EXPECT_EQ(std::uint64_t{w} * h, 0u);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].reason, reason);
}

// Several threads load, read and release pictures at once, some released
// on another thread than the one that loaded them.
TEST_F(DeferredDecodeTest, ThreadsLoadReadAndReleaseAtOnce) {
    SetDeferredDecodeHook(nullptr);
    const std::vector<std::u16string> paths = SoundPictures();
    std::vector<std::vector<std::uint8_t>> expected;
    for (const auto& p : paths) {
        CMemoryImage now;
        ASSERT_TRUE(LoadNow(now, p));
        expected.push_back(Rows(now));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    std::mutex handMutex;
    std::vector<CMemoryImage*> handed;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round)
                for (std::size_t i = 0; i < paths.size(); ++i) {
                    auto* image = new CMemoryImage;
                    CImageFile file;
                    image->SetDeferredDecode(true);
                    if (!image->LoadFromFile(paths[i].c_str(), &file)) {
                        ++wrong;
                        image->Release();
                        continue;
                    }
                    if ((round + t) % 2 == 0) {
                        if (Rows(*image) != expected[i])
                            ++wrong;
                        image->Release();
                    } else {
                        std::lock_guard<std::mutex> lock(handMutex);
                        handed.push_back(image);
                    }
                    std::vector<CMemoryImage*> mine;
                    {
                        std::lock_guard<std::mutex> lock(handMutex);
                        if (handed.size() > 3)
                            mine.swap(handed);
                    }
                    for (CMemoryImage* other : mine)
                        other->Release();
                }
        });
    for (auto& th : threads)
        th.join();
    for (CMemoryImage* other : handed)
        other->Release();
    EXPECT_EQ(wrong.load(), 0);
}

namespace deferredtest {

void OpenGateAtExit() {
    SetGate(true);
}

} // namespace deferredtest

// Images that outlive the decode workers (a static one, destroyed after
// them at exit) whose decode has not begun: their end must not run a decode
// on a thread that is already taken apart.
TEST_F(DeferredDecodeTest, AnImageWhoseDecodeNeverBeganEndsAtExit) {
    const std::u16string path = WriteGradient("at_exit.png", ImageFileKind::Png, true);
    // A fresh process: a forked one would have none of the workers.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::vector<CMemoryImage> early(8);
            // The workers take a decode each and hold it: the rest stay
            // queued, and the workers are let go only as the exit begins.
            SetGate(false);
            for (CMemoryImage& image : early) {
                CImageFile file;
                image.SetDeferredDecode(true);
                image.LoadFromFile(path.c_str(), &file);
            }
            std::atexit(&OpenGateAtExit);
            // A reason long enough to be held on the heap of this thread's
            // own record, which is gone before the static images.
            CMemoryImage refused;
            LoadNow(refused, WriteBytes("at_exit_refused.png", PngClaiming(8000, 8000)));
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}
