// The sample game's play-through: the input sequence, the scene bookkeeping
// and the frame times; also the process usage read from /proc/self.

#include "tests/commands/support/playthrough.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>

#include "platform/window/window.h"

namespace commandtest {

namespace {

using platform::window::MK_LBUTTON;
using platform::window::WM_LBUTTONDOWN;
using platform::window::WM_LBUTTONUP;
using platform::window::WM_MOUSEMOVE;

// Where the player clicks to go on: the text window, where no GUI object
// lies.
constexpr std::int32_t kOpenX = 300;
constexpr std::int32_t kOpenY = 520;
// The middles of the title menu's NEW GAME and QUIT, of the choice's Right
// and of the volume slider's knob and a point left of it along the bar.
constexpr std::int32_t kNewX = 640;
constexpr std::int32_t kNewY = 64;
constexpr std::int32_t kQuitX = 640;
constexpr std::int32_t kQuitY = 156;
constexpr std::int32_t kRightX = 600;
constexpr std::int32_t kRightY = 214;
constexpr std::int32_t kKnobX = 684;
constexpr std::int32_t kKnobY = 266;
constexpr std::int32_t kLowerX = 560;

class PlaythroughDriver {
public:
    PlaythroughDriver(PlaythroughHost& host, PlaythroughResult& result) : m_host(host), m_result(result) {
        for (const PlaythroughScene& scene : PlaythroughScenes())
            m_result.scenes.push_back(PlaythroughSceneRecord{scene.name, false, false, {}});
    }

    bool Play() {
        // The stage: the effects of the layers and polygon scenes are waited
        // for by their scripts, and a click would end those waits early.
        if (!Until(u"Polygon scene: the effects ended.", 900) || !Until(u"GUI scene: the settings screen is up.", 300))
            return false;
        // The title menu: the help picture of New under the pointer, the
        // volume knob dragged left, New pushed.
        m_host.InjectMouse(WM_MOUSEMOVE, kNewX, kNewY, 0);
        Frames(20);
        m_host.InjectMouse(WM_MOUSEMOVE, kOpenX, kOpenY, 0);
        Frames(5);
        if (!Drag(kKnobX, kKnobY, kLowerX, kKnobY, u"name[volume]"))
            return false;
        if (!ClickUntil(kNewX, kNewY, u"name[title_new]", 5))
            return false;
        // Alice's two lines, then the choice that follows them.
        if (!ClickUntil(kOpenX, kOpenY, u"Text scene: the first line was read.", 20) ||
            !ClickUntil(kOpenX, kOpenY, u"Text scene: the second line was read.", 20) ||
            !Until(u"Choice scene: left or right?", 60))
            return false;
        if (!ClickUntil(kRightX, kRightY, u"Choice scene: Right was chosen.", 5) ||
            !Until(u"Backlog scene: closed.", 150) || !Until(u"Choice scene: the title menu is back.", 60))
            return false;
        // The waits scene's OK key once its timed wait is over, then a click
        // for the window movie.
        if (!Until(u"Waits scene: 300 ms have passed.", 900))
            return false;
        m_host.InjectKeys({kPlaythroughOkKey});
        const bool ok = Until(u"Waits scene: OK was pushed.", 30);
        m_host.InjectKeys({});
        if (!ok || !ClickUntil(kOpenX, kOpenY, u"The window movie ended.", 200))
            return false;
        if (!Until(u"Loaded: 1", 600) || !Until(u"The sample game ends.", 600))
            return false;
        // The end: Quit on the title menu.
        if (!ClickUntil(kQuitX, kQuitY, u"EventProc: Quit was pushed; the game ends.", 5))
            return false;
        Frames(10);
        return m_result.failure.empty();
    }

private:
    bool Said(const std::u16string& part) const {
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&part](const std::u16string& line) { return line.find(part) != std::u16string::npos; });
    }

    bool Frame() {
        if (!m_result.failure.empty())
            return false;
        const auto began = std::chrono::steady_clock::now();
        const std::string failure = m_host.StepFrame();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        ++m_result.frames;
        m_result.frameMs.push_back(ms);
        if (!failure.empty()) {
            m_result.failure = "frame " + std::to_string(m_result.frames) + ": " + failure;
            return false;
        }
        const std::vector<std::u16string> fresh = m_host.TakeNewLines();
        const std::vector<PlaythroughScene>& scenes = PlaythroughScenes();
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            PlaythroughSceneRecord& record = m_result.scenes[i];
            const bool wasStarted = record.started;
            const bool wasOpen = record.started && !record.ended;
            for (const std::u16string& line : fresh) {
                if (!record.started && line.find(scenes[i].start) != std::u16string::npos)
                    record.started = true;
                if (record.started && !record.ended && line.find(scenes[i].end) != std::u16string::npos)
                    record.ended = true;
            }
            // A frame counts for the scenes open while it ran and for those
            // it started.
            if (wasOpen || (!wasStarted && record.started))
                record.frameMs.push_back(ms);
        }
        for (const std::u16string& line : fresh)
            if (line.find(u"Error") != std::u16string::npos || line.find(u"error") != std::u16string::npos)
                m_result.errorLines.push_back(line);
        m_lines.insert(m_lines.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
        return true;
    }

    bool Frames(int count) {
        for (int i = 0; i < count; ++i)
            if (!Frame())
                return false;
        return true;
    }

    // Steps until a line with the part comes, at most limit frames.
    bool Until(const std::u16string& part, int limit) {
        for (int i = 0; i < limit && !Said(part); ++i)
            if (!Frame())
                return false;
        return Came(part);
    }

    // Clicks at the point, ten frames apart, until the line comes; the
    // pointer rests there first, as a player's would.
    bool ClickUntil(std::int32_t x, std::int32_t y, const std::u16string& part, int clicks) {
        m_host.InjectMouse(WM_MOUSEMOVE, x, y, 0);
        if (!Frames(10))
            return false;
        for (int i = 0; i < clicks && !Said(part); ++i) {
            m_host.InjectMouse(WM_LBUTTONDOWN, x, y, MK_LBUTTON);
            if (!Frames(2))
                return false;
            m_host.InjectMouse(WM_LBUTTONUP, x, y, 0);
            if (!Frames(8))
                return false;
        }
        return Came(part);
    }

    // Holds the button from one point to another in steps of four pixels.
    bool Drag(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, const std::u16string& part) {
        m_host.InjectMouse(WM_MOUSEMOVE, x0, y0, 0);
        m_host.InjectMouse(WM_LBUTTONDOWN, x0, y0, MK_LBUTTON);
        if (!Frames(2))
            return false;
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) / 4 + 1;
        for (int i = 1; i <= steps; ++i) {
            m_host.InjectMouse(WM_MOUSEMOVE, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, MK_LBUTTON);
            if (!Frame())
                return false;
        }
        m_host.InjectMouse(WM_LBUTTONUP, x1, y1, 0);
        return Until(part, 10);
    }

    bool Came(const std::u16string& part) {
        if (Said(part))
            return true;
        if (m_result.failure.empty())
            m_result.failure =
                "frame " + std::to_string(m_result.frames) + ": no line \"" + PlaythroughNarrow(part) + "\" came";
        return false;
    }

    PlaythroughHost& m_host;
    PlaythroughResult& m_result;
    std::vector<std::u16string> m_lines;
};

} // namespace

const std::vector<PlaythroughScene>& PlaythroughScenes() {
    static const std::vector<PlaythroughScene> scenes = {
        {"events", u"Post event. code[0x00000030", u"EventProc: code[48] name[sample] parameter[7]"},
        // The main script goes on to the layers scene as soon as the text
        // scene's thread is made, and to the polygon scene once the layers
        // scene is done; neither writes a line of its own before.
        {"layers", u"Script[scene_text.spt](dialogue)", u"Layers scene: the second background is in."},
        {"polygon", u"Layers scene: the second background is in.", u"Polygon scene: the effects ended."},
        {"gui", u"GUI scene: the title menu is up.", u"name[title_new]"},
        {"text", u"Script[scene_text.spt](dialogue)", u"Text scene: the second line was read."},
        {"choice", u"Choice scene: left or right?", u"Choice scene: Right was chosen."},
        {"backlog", u"Backlog scene: pages:", u"Backlog scene: closed."},
        {"settings", u"(scene_settings.spt)", u"Loaded: 1"},
        {"waits", u"Waits scene: starts.", u"Waits scene: OK was pushed."},
        {"sound_movie", u"Script[main.spt](SoundMovie)", u"The window movie ended."},
        {"end", u"The sample game ends.", u"EventProc: Quit was pushed; the game ends."},
    };
    return scenes;
}

bool PlaythroughResult::AllScenesEnded() const {
    return std::all_of(scenes.begin(), scenes.end(), [](const PlaythroughSceneRecord& s) { return s.ended; });
}

PlaythroughResult RunPlaythrough(PlaythroughHost& host) {
    PlaythroughResult result;
    PlaythroughDriver(host, result).Play();
    return result;
}

double PlaythroughPercentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const double rank = share * static_cast<double>(values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(std::floor(rank));
    const std::size_t above = std::min(below + 1, values.size() - 1);
    const double part = rank - static_cast<double>(below);
    return values[below] + (values[above] - values[below]) * part;
}

ProcessUsage ReadProcessUsage() {
    ProcessUsage usage;
    // The status file gives the resident size in kB, whatever the page size.
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> usage.residentKb;
            break;
        }
        status.ignore(1 << 12, '\n');
    }
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++usage.openFiles;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++usage.threads;
    return usage;
}

std::string PlaythroughNarrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

} // namespace commandtest
