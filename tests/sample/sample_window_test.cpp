// The sample game in a real SDL window under a display (xvfb-run in CI),
// played through on the stepped clock, 16 ms a frame, with the play-through's
// moves, clicks, wheel turns, keys and typing pushed as SDL events, as a
// person's come, read through the game's own key settings. It reaches every
// screen. The window test takes pictures of what the window shows at frames
// counted from the log lines that open each moment and compares them with the
// references in tests/sample/screens/; the sound test records SDL's disk
// audio output and looks for the music, the voice and the effect in it.
//
// The references are made again by the same test, run with
// SAMPLE_WINDOW_UPDATE=1 (ctest -R sample_window_Screens), and are looked at
// before they are committed.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "platform/gfx/sdl_readback.h"
#include "platform/input/sdl/sdl_input.h"
#include "platform/window/sdl/sdl_events.h"
#include "platform/window/window.h"
#include "tests/commands/support/playthrough.h"

namespace {

using namespace platform::window;

struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels; // 0xFFRRGGBB
};

bool WritePicture(const std::filesystem::path& path, const Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_BGRA;
    return png_image_write_to_file(&image, path.c_str(), 0, picture.pixels.data(), 0, nullptr) != 0;
}

bool ReadPicture(const std::filesystem::path& path, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        return false;
    image.format = PNG_FORMAT_BGRA;
    picture.width = static_cast<std::int32_t>(image.width);
    picture.height = static_cast<std::int32_t>(image.height);
    picture.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
    return png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) != 0;
}

struct Area {
    std::int32_t left, top, right, bottom;
};

// A pixel differs when one channel is off by more than kChannelTolerance; a
// picture matches while at most kDifferingLimit pixels do (0.25 % of the
// screen: a glyph's or a filter's step, not a missing layer or button).
constexpr int kChannelTolerance = 40;
constexpr std::size_t kDifferingLimit = 1200;

std::size_t CountDiffering(const Picture& a, const Picture& b, const std::vector<Area>& skipped, Picture* diff) {
    if (a.width != b.width || a.height != b.height)
        return a.pixels.size() + b.pixels.size();
    std::size_t count = 0;
    if (diff != nullptr)
        *diff = Picture{a.width, a.height, std::vector<std::uint32_t>(a.pixels.size(), 0xFF000000u)};
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const std::int32_t x = static_cast<std::int32_t>(i % static_cast<std::size_t>(a.width));
        const std::int32_t y = static_cast<std::int32_t>(i / static_cast<std::size_t>(a.width));
        if (std::any_of(skipped.begin(), skipped.end(),
                        [x, y](const Area& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }))
            continue;
        int worst = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            const int d = std::abs(static_cast<int>((a.pixels[i] >> shift) & 0xFF) -
                                   static_cast<int>((b.pixels[i] >> shift) & 0xFF));
            worst = std::max(worst, d);
        }
        if (worst > kChannelTolerance) {
            ++count;
            if (diff != nullptr)
                diff->pixels[i] = 0xFFFF0000u;
        }
    }
    return count;
}

// A picture taken a number of frames after the first log line holding the
// anchor. Movies play on real time, not on the game's frames: the areas
// where one plays are left out of the comparison.
struct Shot {
    const char* name;
    const char16_t* anchor;
    int after;
    std::vector<Area> movies;
};

// The moments of the play-through a player would look at (the driver's
// steps are in tests/commands/support/playthrough.cpp).
const std::vector<Shot>& Shots() {
    static const std::vector<Shot> shots = {
        // The title screen, the pointer on NEW GAME (its focus face).
        {"title", u"Title: the title screen is up.", 25, {}},
        // The settings: the volume knob dragged and moved by keys, the
        // name typed.
        {"settings", u"EventProc: code[6928]", 8, {}},
        // The polygon in the fog, one of the extras, where the camera's
        // move back left it.
        {"polygon", u"Polygon scene: the effects ended.", 30, {}},
        // Alice's second line, in Japanese, in the named text window, with
        // the game's own cursor (the README's picture, docs/sample-game.png).
        {"text", u"Story: line 1 was read.", 35, {}},
        // The backlog over the story, newest first.
        {"backlog", u"Backlog scene: open.", 10, {}},
        // The save offered before the choice, the slot's title read back.
        {"save", u"Saved title: Sample save", 10, {}},
        // The question in the text window, the answers above, the pointer
        // on Right.
        {"choice", u"Story: the question is on screen.", 98, {}},
        // The evening and THE END.
        {"ending", u"Story: THE END.", 20, {}},
        // The save screen from the title, with the slot saved in the story,
        // the pointer on BACK.
        {"load", u"Load: the save screen is up.", 10, {}},
    };
    return shots;
}

class SampleWindow : public commandtest::PlaythroughTest {
protected:
    SampleWindow() { m_windowBackend = platform::Backend::Sdl; }

    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display (run under xvfb-run)";
        if (!sdl::ProbeVideo())
            GTEST_SKIP() << "SDL video does not start";
        m_outDir = std::filesystem::path(SAMPLE_WINDOW_OUT_DIR) /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(m_outDir);
        std::filesystem::create_directories(m_outDir);
        m_log.open(m_outDir / "log.txt");
        // The sound test records what SDL plays; the others play into nothing.
        m_sound = m_outDir / "sound.raw";
        const bool record = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) == "Sound";
        setenv("SDL_AUDIODRIVER", record ? "disk" : "dummy", 1);
        setenv("SDL_DISKAUDIOFILE", m_sound.c_str(), 1);
        unsetenv("SDL_DISKAUDIODELAY");
        PlaythroughTest::SetUp();
        ShowWindow(m_host->m_app.GetWindow(), SW_SHOWNORMAL);
        // The keyboard takes keys while the window has the focus.
        ASSERT_TRUE(platform::input::sdl::PushFocus(true));
    }

    // The window's messages as the window thread takes them: the mouse's,
    // the keys', the typed characters and the input method's go to the
    // mouse, the input-method window and the input areas, as the game's
    // window procedure hands them on.
    void Pump() {
        MSG m{};
        while (PeekMessageW(&m)) {
            HandToInput(m.hwnd, m.message, m.wParam, m.lParam);
            if (m.message != WM_CLOSE && m.message != WM_QUIT)
                DispatchMessageW(&m);
        }
    }

    std::string StepFrame() override {
        if (m_paced) {
            // Each frame 16 ms after the one before at the soonest, so the
            // game never runs ahead of the recording, not even to catch up
            // after the machine held it back.
            std::this_thread::sleep_until(m_nextDue);
            m_nextDue = std::max(m_nextDue, std::chrono::steady_clock::now()) + std::chrono::milliseconds(16);
        }
        Pump();
        const std::string failure = StepSample(1);
        Pump();
        ++m_frame;
        const std::vector<std::u16string> lines = Lines();
        for (; m_linesRead < lines.size(); ++m_linesRead)
            OnLine(lines[m_linesRead]);
        TakeDueShots();
        return failure;
    }

    void InjectMouse(std::uint32_t message, std::int32_t x, std::int32_t y, std::uintptr_t) override {
        if (message == WM_MOUSEMOVE)
            ASSERT_TRUE(sdl::InjectMouseMotion(x, y));
        else if (message == WM_RBUTTONDOWN || message == WM_RBUTTONUP)
            ASSERT_TRUE(sdl::InjectMouseButton(3, message == WM_RBUTTONDOWN, 1, x, y));
        else
            ASSERT_TRUE(sdl::InjectMouseButton(1, message == WM_LBUTTONDOWN, 1, x, y));
    }

    // Keys as SDL events, which the window and the game's keyboard both
    // take as a person's.
    void InjectKeys(std::set<std::uint32_t> keys) override {
        for (std::uint32_t key : m_held) {
            if (keys.count(key) == 0) {
                ASSERT_TRUE(platform::input::sdl::PushKey(Scancode(key), false));
            }
        }
        for (std::uint32_t key : keys) {
            if (m_held.count(key) == 0) {
                ASSERT_TRUE(platform::input::sdl::PushKey(Scancode(key), true));
            }
        }
        m_held = std::move(keys);
    }
    static int Scancode(std::uint32_t dik) {
        static const std::map<std::uint32_t, const char*> names = {
            {commandtest::kPlaythroughOkKey, "Z"}, {commandtest::kDikB, "B"},     {commandtest::kDikS, "S"},
            {commandtest::kDikEnter, "Return"},    {commandtest::kDikTab, "Tab"}, {commandtest::kDikLeft, "Left"},
            {commandtest::kDikRight, "Right"},     {commandtest::kDikUp, "Up"},   {commandtest::kDikDown, "Down"}};
        const auto found = names.find(dik);
        return found != names.end() ? platform::input::sdl::ScancodeFromName(found->second) : 0;
    }
    void InjectWheel(std::int32_t delta) override { ASSERT_TRUE(sdl::InjectWheel(delta / 120)); }
    bool InjectText(const std::u16string& text) override {
        std::string utf8;
        for (char16_t c : text)
            utf8 += static_cast<char>(c); // the play-through types ASCII
        return sdl::InjectText(utf8.c_str());
    }

    void OnLine(const std::u16string& line) {
        m_log << m_frame << ' ' << commandtest::PlaythroughNarrow(line) << '\n';
        if (line.find(u"OPDEBUG_DEBUGMSG") != std::u16string::npos)
            m_lineFrames.emplace_back(m_frame, line);
        if (!m_paced && m_paceFrom != nullptr && line.find(m_paceFrom) != std::u16string::npos) {
            m_paced = true;
            m_nextDue = std::chrono::steady_clock::now();
        }
        for (std::size_t i = 0; i < Shots().size(); ++i)
            if (m_shotFrames.count(i) == 0 && line.find(Shots()[i].anchor) != std::u16string::npos)
                m_shotFrames[i] = m_frame + static_cast<std::uint32_t>(Shots()[i].after);
    }

    void TakeDueShots() {
        for (const auto& [index, frame] : m_shotFrames) {
            if (frame != m_frame)
                continue;
            Picture picture;
            ASSERT_TRUE(platform::gfx::sdl::ReadShownFrame(picture.pixels, picture.width, picture.height));
            m_pictures[index] = std::move(picture);
        }
    }

    std::filesystem::path m_outDir;
    std::filesystem::path m_sound;
    std::ofstream m_log; // the run's lines, each after its frame number
    // From the line holding this part on, frames keep to real time.
    const char16_t* m_paceFrom = nullptr;
    bool m_paced = false;
    std::chrono::steady_clock::time_point m_nextDue;
    std::uint32_t m_frame = 0;
    std::vector<std::pair<std::uint32_t, std::u16string>> m_lineFrames; // the script's lines by frame
    std::size_t m_linesRead = 0;
    std::map<std::size_t, std::uint32_t> m_shotFrames;
    std::map<std::size_t, Picture> m_pictures;
    std::set<std::uint32_t> m_held;
};

// The share of the pixels in the area that are bluer than red by a margin:
// the card of the polygon extra, where the evening behind is red above blue.
double BlueShare(const Picture& picture, const Area& area) {
    std::size_t blue = 0;
    std::size_t all = 0;
    for (std::int32_t y = area.top; y < area.bottom; ++y)
        for (std::int32_t x = area.left; x < area.right; ++x) {
            const std::uint32_t p = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
            const int r = static_cast<int>((p >> 16) & 0xFF);
            const int b = static_cast<int>(p & 0xFF);
            blue += b > r + 40 ? 1 : 0;
            ++all;
        }
    return all > 0 ? static_cast<double>(blue) / static_cast<double>(all) : 0.0;
}

TEST_F(SampleWindow, Screens) {
    StartGame();
    const commandtest::PlaythroughResult result = commandtest::RunPlaythrough(*this);
    ASSERT_EQ(result.failure, "");
    // The frames of the pictures still due, the ending's among them.
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(StepFrame(), "");
    // Once the camera has moved back, the card still stands in the middle of
    // the screen, dimmed by the fog: not past the camera's far plane.
    for (std::size_t i = 0; i < Shots().size(); ++i) {
        if (std::string(Shots()[i].name) == "polygon" && m_pictures.count(i) == 1 && m_pictures[i].width == 800 &&
            m_pictures[i].height == 600) {
            EXPECT_GE(BlueShare(m_pictures[i], Area{300, 250, 500, 350}), 0.5) << "the polygon card is not on screen";
        }
    }
    const bool update = std::getenv("SAMPLE_WINDOW_UPDATE") != nullptr;
    const std::filesystem::path references = SAMPLE_WINDOW_REFERENCE_DIR;
    for (std::size_t i = 0; i < Shots().size(); ++i) {
        const std::string name = Shots()[i].name;
        SCOPED_TRACE(name);
        ASSERT_EQ(m_pictures.count(i), 1u) << "no picture: its line never came";
        const Picture& shown = m_pictures[i];
        EXPECT_EQ(shown.width, 800);
        EXPECT_EQ(shown.height, 600);
        ASSERT_TRUE(WritePicture(m_outDir / (name + ".png"), shown));
        if (update) {
            std::filesystem::create_directories(references);
            ASSERT_TRUE(WritePicture(references / (name + ".png"), shown));
            continue;
        }
        Picture reference;
        ASSERT_TRUE(ReadPicture(references / (name + ".png"), reference))
            << "no reference " << (references / (name + ".png")).string() << ": make it with SAMPLE_WINDOW_UPDATE=1";
        Picture diff;
        const std::size_t differing = CountDiffering(shown, reference, Shots()[i].movies, &diff);
        if (differing > 0)
            WritePicture(m_outDir / (name + "_diff.png"), diff);
        EXPECT_LE(differing, kDifferingLimit)
            << "see " << (m_outDir / (name + ".png")).string() << " and " << name << "_diff.png beside it";
    }
}

// The amplitude (0..1 of full scale) of a tone in a block of mono samples,
// by Goertzel's filter under a Hann window.
double ToneAmplitude(const std::vector<float>& samples, std::size_t begin, std::size_t count, double hz, double rate) {
    const double w = 2.0 * M_PI * hz / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0, windowSum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(count));
        windowSum += hann;
        const double s0 = samples[begin + i] * hann + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / windowSum;
}

TEST_F(SampleWindow, Sound) {
    constexpr double kRate = 22050.0; // the game's primary format: 16-bit stereo
    constexpr double kBlockSeconds = 0.1;
    // Real time from the story's start, so that its sounds lie where its
    // frames say; the extras before it (the movies' chime, the 3D hum) come
    // unpaced, earlier.
    m_paceFrom = u"Story: Alice is in.";
    StartGame();
    const commandtest::PlaythroughResult result = commandtest::RunPlaythrough(*this);
    ASSERT_EQ(result.failure, "");
    ASSERT_TRUE(m_paced);
    const auto frameOf = [this](const char16_t* part) {
        for (const auto& [frame, line] : m_lineFrames)
            if (line.find(part) != std::u16string::npos)
                return frame;
        return std::uint32_t{0};
    };
    const std::uint32_t storyFrame = frameOf(u"Story: Alice is in.");
    const std::uint32_t line1Frame = frameOf(u"Story: line 1 was read.");
    const std::uint32_t line2Frame = frameOf(u"Story: line 2 was read.");
    const std::uint32_t line4Frame = frameOf(u"Story: line 4 was read.");
    ASSERT_NE(storyFrame, 0u);
    ASSERT_GT(line1Frame, storyFrame);
    ASSERT_GT(line2Frame, line1Frame);
    ASSERT_GT(line4Frame, line2Frame);

    std::ifstream in(m_sound, std::ios::binary);
    ASSERT_TRUE(in) << m_sound;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> mono(bytes.size() / 4);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        std::int16_t l = 0, r = 0;
        std::memcpy(&l, bytes.data() + 4 * i, 2);
        std::memcpy(&r, bytes.data() + 4 * i + 2, 2);
        mono[i] = static_cast<float>((l + r) / 65536.0);
    }
    const std::size_t block = static_cast<std::size_t>(kRate * kBlockSeconds);
    const std::size_t blocks = mono.size() / block;
    // Each sound's own pitch: the chime's 880 Hz, the themes' chords (330 and
    // 392 Hz, 262 and 311 Hz) and the voice's sweep from 220 Hz up.
    enum Tone { Chime, ThemeA, ThemeA2, ThemeB, ThemeB2, Voice, kTones };
    const double hz[kTones] = {880, 330, 392, 262, 311, 230};
    std::ofstream table(m_outDir / "tones.txt");
    table << "seconds chime theme_a theme_a2 theme_b theme_b2 voice\n";
    std::vector<std::array<double, kTones>> level(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        table << static_cast<double>(b) * kBlockSeconds;
        for (int t = 0; t < kTones; ++t) {
            level[b][t] = ToneAmplitude(mono, b * block, block, hz[t], kRate);
            table << ' ' << level[b][t];
        }
        table << '\n';
    }
    table.close();
    const auto peak = [&level, blocks](int tone, std::size_t from, std::size_t to) {
        double most = 0.0;
        for (std::size_t b = from; b < std::min(to, blocks); ++b)
            most = std::max(most, level[b][tone]);
        return most;
    };
    // The share of the blocks in which the tone is on: a block lost to a
    // busy machine does not count against the sound.
    const auto share = [&level, blocks](int tone, std::size_t from, std::size_t to, double on) {
        std::size_t count = 0;
        for (std::size_t b = from; b < std::min(to, blocks); ++b)
            count += level[b][tone] > on ? 1 : 0;
        return to > from ? static_cast<double>(count) / static_cast<double>(to - from) : 0.0;
    };
    // Times in blocks of 100 ms, from the sounds themselves: the player's
    // pace decides when each comes, so only their order and their length
    // are the game's. The table is in tones.txt beside the recording.
    constexpr double kOn = 0.1;
    constexpr double kOff = 0.03;
    // The story's music plays at the volume the settings screen was left
    // at, lower than full.
    constexpr double kMusicOn = 0.05;
    std::vector<std::size_t> chimes;
    for (std::size_t b = 0; b < blocks; ++b)
        if (level[b][Chime] > kOn / 2 && (b == 0 || level[b - 1][Chime] <= kOn / 2))
            chimes.push_back(b);
    ASSERT_EQ(chimes.size(), 2u) << "the movies' chime and the story's, in "
                                 << static_cast<double>(blocks) * kBlockSeconds << " s";
    // The first block from which the tone stays on for half a second: the
    // voice's short sweep passes the themes' pitches on its way.
    const auto onset = [&level, blocks](int tone, std::size_t from, double on) {
        for (std::size_t b = from; b + 5 <= blocks; ++b)
            if (std::all_of(level.begin() + b, level.begin() + b + 5,
                            [tone, on](const std::array<double, kTones>& l) { return l[tone] > on; }))
                return b;
        return blocks;
    };
    const std::size_t chime = chimes.back();
    const std::size_t themeA = onset(ThemeA2, 0, kMusicOn);
    std::size_t voice = blocks;
    for (std::size_t b = 0; b < blocks && voice == blocks; ++b)
        if (level[b][Voice] > kOn)
            voice = b;
    const std::size_t themeB = onset(ThemeB, 0, kOn);
    SCOPED_TRACE("the story's chime at " + std::to_string(static_cast<double>(chime) * kBlockSeconds) + " s");
    // No music in the extras before the story; the first theme under its
    // first lines.
    EXPECT_GT(themeA, chimes.front());
    EXPECT_LT(themeA, chime);
    EXPECT_GE(share(ThemeA2, chime - 5, chime + 5, kMusicOn), 0.8);
    // The voice with the third line, after the chime of the second.
    EXPECT_GT(voice, chime);
    EXPECT_LT(voice, blocks);
    // Still there past its six seconds: the music loops.
    EXPECT_GE(share(ThemeA, themeA + 65, themeA + 75, kMusicOn), 0.8);
    // At the ending the second theme comes in (its fade takes a second) and
    // the first goes.
    ASSERT_GT(themeB, voice);
    ASSERT_GE(blocks, themeB + 25) << "the recording ends with the ending's music";
    EXPECT_GE(share(ThemeB, themeB + 5, themeB + 20, kOn), 0.8);
    EXPECT_GE(share(ThemeB2, themeB + 5, themeB + 20, kOn), 0.8);
    EXPECT_LT(peak(ThemeA2, themeB + 10, themeB + 20), kOff);
}

} // namespace
