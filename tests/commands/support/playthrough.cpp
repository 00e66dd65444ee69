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
using platform::window::MK_RBUTTON;
using platform::window::WM_LBUTTONDOWN;
using platform::window::WM_LBUTTONUP;
using platform::window::WM_MOUSEMOVE;
using platform::window::WM_RBUTTONDOWN;
using platform::window::WM_RBUTTONUP;

struct PlayPoint {
    std::int32_t x, y;
};

// Where the player clicks to go on: the text window, where no GUI object
// lies. The middles of the buttons the player pushes.
constexpr PlayPoint kGoOn{300, 520};
constexpr PlayPoint kNewGame{640, 174};
constexpr PlayPoint kLoad{640, 234};
constexpr PlayPoint kExtras{640, 294};
constexpr PlayPoint kSettings{640, 354};
constexpr PlayPoint kQuit{640, 414};
constexpr PlayPoint kQuitYes{167, 298};
constexpr PlayPoint kQuitNo{352, 298};
constexpr PlayPoint kSettingsBack{270, 338};
constexpr PlayPoint kNameField{300, 269};
// The volume knob at 70 and a point on the bar at 30.
constexpr PlayPoint kKnob{354, 220};
constexpr PlayPoint kKnobLower{266, 220};
constexpr PlayPoint kBacklogClose{300, 318};
constexpr PlayPoint kSave{187, 238};
constexpr PlayPoint kSlot{300, 136};
constexpr PlayPoint kLoadBack{299, 238};
constexpr PlayPoint kLeft{400, 174};
constexpr PlayPoint kRight{400, 244};
constexpr PlayPoint kExtraPolygon{260, 114};
constexpr PlayPoint kExtraMovies{260, 170};
constexpr PlayPoint kExtraLayers{260, 226};
constexpr PlayPoint kExtraSound3D{260, 282};
constexpr PlayPoint kExtraGestures{260, 338};
constexpr PlayPoint kExtrasBack{260, 394};
constexpr PlayPoint kGesturesBack{300, 318};

class PlaythroughDriver {
public:
    PlaythroughDriver(PlaythroughHost& host, PlaythroughResult& result) : m_host(host), m_result(result) {
        for (const PlaythroughScene& scene : PlaythroughScenes())
            m_result.scenes.push_back(PlaythroughSceneRecord{scene.name, false, false, {}});
    }

    bool Play() {
        // The title: nothing starts by itself. The pointer rests on NEW GAME.
        if (!UntilCount(u"Title: the title screen is up.", 1, 600))
            return false;
        Move(kNewGame);
        if (!Frames(30) || Said(u"Story: Alice is in."))
            return Fail("the story started by itself");
        return Settings() && Extras() && Story() && LoadAndFinish() && Quit();
    }

private:
    // The settings from the title: the knob dragged, then moved by the
    // arrow keys while the pointer rests on it, a name typed, BACK.
    bool Settings() {
        if (!ClickUntil(kSettings, u"Settings: the settings screen is up.", 5))
            return false;
        const int moves = Count(u"name[volume]");
        if (!Drag(kKnob, kKnobLower, u"name[volume]", moves + 1))
            return false;
        const int dragged = Count(u"name[volume]");
        // Left then Right twice on the knob, the pointer following it as a
        // player's would: 20, 30, 40.
        if (!TapKeyUntil(kDikLeft, u"name[volume]", dragged + 1))
            return false;
        Move({244, 220});
        if (!Frames(5) || !TapKeyUntil(kDikRight, u"name[volume]", dragged + 2))
            return false;
        Move(kKnobLower);
        if (!Frames(5) || !TapKeyUntil(kDikRight, u"name[volume]", dragged + 3))
            return false;
        if (!ClickUntil(kNameField, u"Settings: the settings screen is up.", 1))
            return false;
        Frames(5);
        m_typed = m_host.InjectText(u"Ann");
        Frames(5);
        if (!ClickUntil(kSettingsBack, u"Settings: kept:", 5) || !UntilCount(u"Title: the title screen is up.", 2, 60))
            return false;
        return true;
    }

    // Each extra from its menu, back to it, and BACK to the title.
    bool Extras() {
        if (!ClickUntil(kExtras, u"Extras: the extras menu is up.", 5) ||
            !ClickUntil(kExtraPolygon, u"Polygon scene: starts.", 5) || !Until(u"Polygon scene: done.", 400) ||
            !UntilCount(u"Extras: the extras menu is up.", 2, 60))
            return false;
        if (!ClickUntil(kExtraLayers, u"Layers scene: starts.", 5) || !Until(u"Layers scene: done.", 400) ||
            !UntilCount(u"Extras: the extras menu is up.", 3, 60))
            return false;
        if (!ClickUntil(kExtraSound3D, u"3D sound: the hum plays.", 5) || !Until(u"3D sound: done.", 400) ||
            !UntilCount(u"Extras: the extras menu is up.", 4, 60))
            return false;
        if (!ClickUntil(kExtraGestures, u"Gestures: the gestures screen is up.", 5) ||
            !RightDrag({390, 320}, {410, 180}, u"Gestures: Up: page down.") ||
            !RightDrag({390, 180}, {410, 320}, u"Gestures: Down: cancel.") ||
            !ClickUntil(kGesturesBack, u"Gestures: done.", 5) || !UntilCount(u"Extras: the extras menu is up.", 5, 60))
            return false;
        // The window movie plays on real time; a click ends it.
        if (!ClickUntil(kExtraMovies, u"Movies: starts.", 5) || !Frames(20) ||
            !ClickUntil(kGoOn, u"The window movie ended.", 200) || !Until(u"Movies: done.", 600) ||
            !UntilCount(u"Extras: the extras menu is up.", 6, 60))
            return false;
        return ClickUntil(kExtrasBack, u"Extras: back to the title.", 5) &&
               UntilCount(u"Title: the title screen is up.", 3, 60);
    }

    // NEW GAME: Alice's lines, the backlog by key and by the wheel, the
    // settings by key, the save before the choice, Right, the ending.
    bool Story() {
        if (!ClickUntil(kNewGame, u"Story: Alice is in.", 5) || !ReadLine(1))
            return false;
        if (!UntilReading() || !TapKeyUntil(kDikB, u"Backlog scene: open.", 1) ||
            !ClickUntil(kBacklogClose, u"Backlog scene: closed.", 5) || !ReadLine(2))
            return false;
        if (!UntilReading())
            return false;
        m_host.InjectWheel(120);
        if (!Until(u"Backlog scene: open.", 30) || !Frames(5))
            return false;
        m_host.InjectWheel(120);
        if (!UntilCount(u"Backlog scene: closed.", 2, 30))
            return false;
        if (!TapKeyUntil(kDikS, u"Settings: the settings screen is up.", 2) ||
            !ClickUntil(kSettingsBack, u"Settings: kept:", 5, 2) || !ReadLineByKey(3))
            return false;
        if (!Until(u"Story: a save is offered.", 120) || !ClickUntil(kSave, u"Saved title: Sample save", 5))
            return false;
        if (!Until(u"Story: the question is on screen.", 120) || !Frames(90) ||
            !ClickUntil(kRight, u"Story: Right was chosen.", 5) || !ReadLine(4))
            return false;
        return Ending(1, 4);
    }

    // LOAD, BACK to the title; LOAD again: the slot saved in the story,
    // which goes on from the choice; Left this time.
    bool LoadAndFinish() {
        if (!ClickUntil(kLoad, u"Load: the save screen is up.", 5) ||
            !ClickUntil(kLoadBack, u"Load: the save screen is closed.", 5) ||
            !UntilCount(u"Title: the title screen is up.", 5, 60))
            return false;
        if (Said(u"Loaded:"))
            return Fail("BACK on the save screen loaded the slot");
        if (!ClickUntil(kLoad, u"Load: the save screen is up.", 5, 2) || !ClickUntil(kSlot, u"Loaded: 1", 5) ||
            !Until(u"Story: the story goes on from the save.", 120) ||
            !UntilCount(u"Story: the question is on screen.", 2, 120) || !Frames(10) ||
            !ClickUntil(kLeft, u"Story: Left was chosen.", 5) || !ReadLine(5))
            return false;
        return Ending(2, 6);
    }

    // QUIT asks: No goes back; then the keyboard: Tab focuses the menu, Down
    // walks it to QUIT, Enter pushes it; Yes ends the game.
    bool Quit() {
        if (!ClickUntil(kQuit, u"Title: quit? is asked.", 5) ||
            !ClickUntil(kQuitNo, u"EventProc: code[6424] name[quit_no]", 5) ||
            !UntilCount(u"Title: the title screen is up.", 7, 60))
            return false;
        Move(kGoOn);
        Frames(5);
        if (!TapKeyUntil(kDikTab, u"EventProc", 0) || !TapKeyUntil(kDikDown, u"EventProc", 0) ||
            !TapKeyUntil(kDikDown, u"EventProc", 0) || !TapKeyUntil(kDikDown, u"EventProc", 0) ||
            !TapKeyUntil(kDikDown, u"EventProc", 0) || !TapKeyUntil(kDikEnter, u"Title: quit? is asked.", 2))
            return false;
        if (!ClickUntil(kQuitYes, u"The sample game ends.", 5))
            return false;
        Frames(10);
        return m_result.failure.empty();
    }

    // The story's last line, THE END and the click back to the title, which
    // is then up for the given time.
    bool Ending(int round, int titles) {
        if (!ReadLine(6, round) || !UntilCount(u"Story: THE END.", round, 120) || !Frames(30) ||
            !ClickUntil(kGoOn, u"Story: back to the title.", 5, round))
            return false;
        return UntilCount(u"Title: the title screen is up.", titles, 60);
    }

    // Waits for the line to be shown whole, then clicks it away.
    bool ReadLine(int n, int round = 1) {
        const std::u16string read =
            u"Story: line " + std::u16string(1, static_cast<char16_t>(u'0' + n)) + u" was read.";
        if (!UntilReading() || !Frames(90))
            return false;
        return ClickUntil(kGoOn, read, 5, round);
    }

    // The same with OK, the Z key.
    bool ReadLineByKey(int n) {
        const std::u16string read =
            u"Story: line " + std::u16string(1, static_cast<char16_t>(u'0' + n)) + u" was read.";
        if (!UntilReading() || !Frames(90))
            return false;
        return TapKeyUntil(kPlaythroughOkKey, read, 1);
    }

    // Until the story's line waits for its click.
    bool UntilReading() { return Frames(40); }

    bool Fail(const std::string& why) {
        if (m_result.failure.empty())
            m_result.failure = "frame " + std::to_string(m_result.frames) + ": " + why;
        return false;
    }

private:
    bool Said(const std::u16string& part) const { return Count(part) > 0; }
    int Count(const std::u16string& part) const {
        return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(), [&part](const std::u16string& line) {
            return line.find(part) != std::u16string::npos;
        }));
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
    bool Until(const std::u16string& part, int limit) { return UntilCount(part, 1, limit); }
    // Steps until the part has come count times in all.
    bool UntilCount(const std::u16string& part, int count, int limit) {
        for (int i = 0; i < limit && Count(part) < count; ++i)
            if (!Frame())
                return false;
        return Came(part, count);
    }

    void Move(PlayPoint at) { m_host.InjectMouse(WM_MOUSEMOVE, at.x, at.y, 0); }

    // Clicks at the point, ten frames apart, until the line has come count
    // times; the pointer rests there first, as a player's would.
    bool ClickUntil(PlayPoint at, const std::u16string& part, int clicks, int count = 1) {
        Move(at);
        if (!Frames(10))
            return false;
        for (int i = 0; i < clicks && Count(part) < count; ++i) {
            m_host.InjectMouse(WM_LBUTTONDOWN, at.x, at.y, MK_LBUTTON);
            if (!Frames(2))
                return false;
            m_host.InjectMouse(WM_LBUTTONUP, at.x, at.y, 0);
            if (!Frames(8))
                return false;
        }
        return Came(part, count);
    }

    // Holds the key for three frames; then the line must have come count
    // times in all (0: nothing is awaited).
    bool TapKeyUntil(std::uint32_t key, const std::u16string& part, int count) {
        m_host.InjectKeys({key});
        if (!Frames(3))
            return false;
        m_host.InjectKeys({});
        if (!Frames(5))
            return false;
        return count == 0 || UntilCount(part, count, 30);
    }

    // Holds the left button from one point to another in steps of four
    // pixels.
    bool Drag(PlayPoint from, PlayPoint to, const std::u16string& part, int count) {
        Move(from);
        if (!Frames(5))
            return false;
        m_host.InjectMouse(WM_LBUTTONDOWN, from.x, from.y, MK_LBUTTON);
        if (!Frames(2))
            return false;
        const int steps = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y)) / 4 + 1;
        for (int i = 1; i <= steps; ++i) {
            m_host.InjectMouse(WM_MOUSEMOVE, from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps,
                               MK_LBUTTON);
            if (!Frame())
                return false;
        }
        m_host.InjectMouse(WM_LBUTTONUP, to.x, to.y, 0);
        return UntilCount(part, count, 10);
    }

    // The same with the right button, for a gesture.
    bool RightDrag(PlayPoint from, PlayPoint to, const std::u16string& part) {
        Move(from);
        if (!Frames(3))
            return false;
        m_host.InjectMouse(WM_RBUTTONDOWN, from.x, from.y, MK_RBUTTON);
        if (!Frames(2))
            return false;
        const int steps = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y)) / 8 + 1;
        for (int i = 1; i <= steps; ++i) {
            m_host.InjectMouse(WM_MOUSEMOVE, from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps,
                               MK_RBUTTON);
            if (!Frame())
                return false;
        }
        m_host.InjectMouse(WM_RBUTTONUP, to.x, to.y, 0);
        return Until(part, 30);
    }

    bool Came(const std::u16string& part, int count = 1) {
        if (Count(part) >= count)
            return true;
        return Fail("no line \"" + PlaythroughNarrow(part) + "\" came (" + std::to_string(count) + " times)");
    }

    PlaythroughHost& m_host;
    PlaythroughResult& m_result;
    std::vector<std::u16string> m_lines;
    bool m_typed = false;
};

} // namespace

const std::vector<PlaythroughScene>& PlaythroughScenes() {
    static const std::vector<PlaythroughScene> scenes = {
        {"events", u"Post event. code[0x00000030", u"EventProc: code[48] name[sample] parameter[7]"},
        {"title", u"Title: the title screen is up.", u"Settings: the settings screen is up."},
        {"settings", u"Settings: the settings screen is up.", u"Settings: kept:"},
        {"extras", u"Extras: the extras menu is up.", u"Extras: back to the title."},
        {"polygon", u"Polygon scene: starts.", u"Polygon scene: done."},
        {"layers", u"Layers scene: starts.", u"Layers scene: done."},
        {"sound3d", u"3D sound: the hum plays.", u"3D sound: done."},
        {"gestures", u"Gestures: the gestures screen is up.", u"Gestures: done."},
        {"movies", u"Movies: starts.", u"Movies: done."},
        {"story", u"Story: Alice is in.", u"Story: back to the title."},
        {"backlog", u"Backlog scene: pages:", u"Backlog scene: closed."},
        {"save", u"Story: a save is offered.", u"Saved title: Sample save"},
        {"choice", u"Story: the question is on screen.", u"Story: Right was chosen."},
        {"load", u"Load: the save screen is up.", u"Loaded: 1"},
        {"end", u"Title: quit? is asked.", u"The sample game ends."},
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
