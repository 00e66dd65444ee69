/*
 * Feeds the input layer from SDL: keys and focus arrive as events, controllers are polled. An
 * event watch translates scancodes to DIK numbers and keeps a key table, which ReadKeys copies
 * out. Controllers are listed by SDL instance id, and OpenController turns such an id into a
 * CSdlController that reads the device directly. MakeSdlSource must start the SDL subsystems
 * before it builds the source, whose destructor releases them. The functions in the sdl namespace
 * push events and attach virtual pads, which travel the same paths as real input.
 */
#include "platform/input/sdl/sdl_input.h"

#include <SDL.h>

#include <array>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/input/source.h"
#include "platform/text/utf8.h"

namespace platform::input {
namespace {

// SDL scancodes (USB usage ids) to set-1 scan codes; E0-prefixed keys carry
// 0x80. Japanese keys keep their own set-1 codes.
struct ScanPair {
    SDL_Scancode scancode;
    std::uint8_t dik;
};
// Right Ctrl shows the prefix rule: its set-1 code is E0 1D, so it is stored as 0x1D + 0x80 =
// 0x9D, while left Ctrl is plain 0x1D. Two scancodes may share a number, as BACKSLASH and
// NONUSHASH do with 0x2B.
constexpr ScanPair kScanTable[] = {
    {SDL_SCANCODE_A, 0x1E},
    {SDL_SCANCODE_B, 0x30},
    {SDL_SCANCODE_C, 0x2E},
    {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},
    {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25},
    {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_M, 0x32},
    {SDL_SCANCODE_N, 0x31},
    {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_Q, 0x10},
    {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_S, 0x1F},
    {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_U, 0x16},
    {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_W, 0x11},
    {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_Z, 0x2C},
    {SDL_SCANCODE_1, 0x02},
    {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06},
    {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08},
    {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},
    {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_RETURN, 0x1C},
    {SDL_SCANCODE_ESCAPE, 0x01},
    {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_NONUSHASH, 0x2B},
    {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29},
    {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B},
    {SDL_SCANCODE_F2, 0x3C},
    {SDL_SCANCODE_F3, 0x3D},
    {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F},
    {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43},
    {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_F11, 0x57},
    {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_F13, 0x64},
    {SDL_SCANCODE_F14, 0x65},
    {SDL_SCANCODE_F15, 0x66},
    {SDL_SCANCODE_PRINTSCREEN, 0xB7},
    {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_PAUSE, 0xC5},
    {SDL_SCANCODE_INSERT, 0xD2},
    {SDL_SCANCODE_HOME, 0xC7},
    {SDL_SCANCODE_PAGEUP, 0xC9},
    {SDL_SCANCODE_DELETE, 0xD3},
    {SDL_SCANCODE_END, 0xCF},
    {SDL_SCANCODE_PAGEDOWN, 0xD1},
    {SDL_SCANCODE_RIGHT, 0xCD},
    {SDL_SCANCODE_LEFT, 0xCB},
    {SDL_SCANCODE_DOWN, 0xD0},
    {SDL_SCANCODE_UP, 0xC8},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45},
    {SDL_SCANCODE_KP_DIVIDE, 0xB5},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_ENTER, 0x9C},
    {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51},
    {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_APPLICATION, 0xDD},
    {SDL_SCANCODE_POWER, 0xDE},
    {SDL_SCANCODE_KP_EQUALS, 0x8D},
    {SDL_SCANCODE_INTERNATIONAL1, 0x73}, // backslash-underscore (ro)
    {SDL_SCANCODE_INTERNATIONAL2, 0x70}, // kana
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D}, // yen
    {SDL_SCANCODE_INTERNATIONAL4, 0x79}, // henkan
    {SDL_SCANCODE_INTERNATIONAL5, 0x7B}, // muhenkan
    {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_LGUI, 0xDB},
    {SDL_SCANCODE_RCTRL, 0x9D},
    {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_RALT, 0xB8},
    {SDL_SCANCODE_RGUI, 0xDC},
};

// Spreads the pairs into an array indexed by scancode, once, on the first call. Scancodes without
// a pair stay 0, which callers take as "no key"; no entry in the table uses 0 as its number.
const std::array<std::uint8_t, SDL_NUM_SCANCODES>& ScanTable() {
    static const std::array<std::uint8_t, SDL_NUM_SCANCODES> table = [] {
        std::array<std::uint8_t, SDL_NUM_SCANCODES> t{};
        for (const ScanPair& p : kScanTable)
            t[static_cast<std::size_t>(p.scancode)] = p.dik;
        return t;
    }();
    return table;
}

// Game controller buttons in the order the engine's pads number them.
constexpr SDL_GameControllerButton kPadButtons[] = {
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_GUIDE,
    SDL_CONTROLLER_BUTTON_DPAD_UP,
    SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
    SDL_CONTROLLER_BUTTON_MISC1,
    SDL_CONTROLLER_BUTTON_PADDLE1,
    SDL_CONTROLLER_BUTTON_PADDLE2,
    SDL_CONTROLLER_BUTTON_PADDLE3,
    SDL_CONTROLLER_BUTTON_PADDLE4,
};

// SDL counts starts and stops per subsystem, so the same mask must go to SDL_InitSubSystem and
// SDL_QuitSubSystem or the counts drift apart.
constexpr std::uint32_t kSubsystems = SDL_INIT_EVENTS | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER;

// Wraps one open device in one of two forms. With m_pad set, SDL's controller mapping gives a
// fixed button order; with m_pad null, the joystick's raw buttons and axes are read by number.
class CSdlController : public detail::IControllerSource {
public:
    CSdlController(SDL_GameController* pad, SDL_Joystick* stick) : m_pad(pad), m_stick(stick) {}
    ~CSdlController() override {
        // Only one handle is closed. When there is a pad, m_stick belongs to it and goes with it,
        // so closing both would release the joystick twice.
        if (m_pad != nullptr)
            SDL_GameControllerClose(m_pad);
        else if (m_stick != nullptr)
            SDL_JoystickClose(m_stick);
    }
    // A copy would close the same SDL handle a second time.
    CSdlController(const CSdlController&) = delete;
    CSdlController& operator=(const CSdlController&) = delete;

    bool IsAttached() override {
        return m_pad != nullptr ? SDL_GameControllerGetAttached(m_pad) == SDL_TRUE
                                : SDL_JoystickGetAttached(m_stick) == SDL_TRUE;
    }
    bool Read(detail::ControllerState& state) override {
        // Refreshes SDL's view of the devices now, so the values are current even if nobody has
        // pumped events. It comes before the attached test so that a fresh unplug can be noticed.
        SDL_JoystickUpdate();
        if (!IsAttached())
            return false;
        // Clears what the device doesn't have: a stick with two axes reports 0 on the third.
        state = detail::ControllerState{};
        if (m_pad != nullptr) {
            for (std::size_t i = 0; i < std::size(kPadButtons); ++i)
                state.buttons[i] = SDL_GameControllerGetButton(m_pad, kPadButtons[i]) != 0 ? 0x80 : 0;
            state.axes[0] = SDL_GameControllerGetAxis(m_pad, SDL_CONTROLLER_AXIS_LEFTX);
            state.axes[1] = SDL_GameControllerGetAxis(m_pad, SDL_CONTROLLER_AXIS_LEFTY);
            // Both triggers share the Z axis, each running from 0 to 32767. Left alone at full
            // gives 32767, right alone -32767, and left 10000 with right 30000 gives -20000.
            // Pressed equally they cancel out to 0.
            state.axes[2] = SDL_GameControllerGetAxis(m_pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT) -
                            SDL_GameControllerGetAxis(m_pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
            return true;
        }
        // ButtonCount and AxisCount cap their results at 128 and 3, and that is what bounds the
        // two loops below.
        const DWORD buttons = ButtonCount();
        for (DWORD i = 0; i < buttons; ++i)
            state.buttons[i] = SDL_JoystickGetButton(m_stick, static_cast<int>(i)) != 0 ? 0x80 : 0;
        for (DWORD i = 0; i < AxisCount(); ++i)
            state.axes[i] = SDL_JoystickGetAxis(m_stick, static_cast<int>(i));
        return true;
    }
    // A pad reports the full length of kPadButtons, 20, whether or not it has paddles; a button it
    // lacks simply reads as up.
    DWORD ButtonCount() override {
        if (m_pad != nullptr)
            return static_cast<DWORD>(std::size(kPadButtons));
        // SDL answers a negative number on error, which becomes 0 buttons here. A device with 200
        // buttons is cut to 128.
        const int n = SDL_JoystickNumButtons(m_stick);
        return n < 0 ? 0 : n > 128 ? 128 : static_cast<DWORD>(n);
    }
    DWORD AxisCount() override {
        if (m_pad != nullptr)
            return 3;
        const int n = SDL_JoystickNumAxes(m_stick);
        return n < 0 ? 0 : n > 3 ? 3 : static_cast<DWORD>(n);
    }
    bool HasRumble() override {
        return m_pad != nullptr ? SDL_GameControllerHasRumble(m_pad) == SDL_TRUE
                                : SDL_JoystickHasRumble(m_stick) == SDL_TRUE;
    }

private:
    SDL_GameController* m_pad;
    // Owned only when m_pad is null; otherwise borrowed from the pad.
    SDL_Joystick* m_stick;
};

// Its address is registered with SDL as the watch's user data, so the object must stay in place
// for as long as it lives.
class CSdlSource : public detail::IInputSource {
public:
    // The members already have their initial values when the body runs, so an event may arrive as
    // soon as the watch is added.
    CSdlSource() { SDL_AddEventWatch(&CSdlSource::Watch, this); }
    ~CSdlSource() override {
        // The watch must go first: an event delivered after the members are destroyed would call
        // Take on a dead object. The subsystem release then balances the start made in
        // MakeSdlSource.
        SDL_DelEventWatch(&CSdlSource::Watch, this);
        SDL_QuitSubSystem(kSubsystems);
    }
    CSdlSource(const CSdlSource&) = delete;
    CSdlSource& operator=(const CSdlSource&) = delete;

    bool HasFocus() override {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_focus;
    }
    std::uint64_t FocusLosses() override {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_losses;
    }
    void ReadKeys(BYTE (&keys)[256]) override {
        std::lock_guard<std::mutex> guard(m_lock);
        std::memcpy(keys, m_keys, sizeof(keys));
    }
    std::vector<detail::ControllerInfo> Controllers() override {
        std::vector<detail::ControllerInfo> out;
        // Device indices shift when something is plugged in or out. The lock keeps the list still
        // between the count and the lookups, and callers get the instance id because it stays with
        // the device.
        SDL_LockJoysticks();
        const int count = SDL_NumJoysticks();
        for (int i = 0; i < count; ++i) {
            const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
            // A negative id means SDL has no device for that index, so there is nothing to report.
            if (id < 0)
                continue;
            const char* name = SDL_JoystickNameForIndex(i);
            // SDL may return a null name, which is replaced before the conversion.
            out.push_back({static_cast<std::uint32_t>(id), platform::text::Utf8ToUtf16(name != nullptr ? name : "")});
        }
        SDL_UnlockJoysticks();
        return out;
    }
    // Looks the id up again, since the index seen by Controllers may have changed. Null means that
    // the device has gone or that SDL couldn't open it.
    std::unique_ptr<detail::IControllerSource> OpenController(std::uint32_t id) override {
        SDL_LockJoysticks();
        int index = -1;
        const int count = SDL_NumJoysticks();
        for (int i = 0; i < count && index < 0; ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == static_cast<SDL_JoystickID>(id))
                index = i;
        std::unique_ptr<detail::IControllerSource> result;
        if (index >= 0) {
            // The mapped form is preferred, because its button order is the same for every pad. If
            // opening the mapped form fails, the raw joystick is not tried instead.
            if (SDL_IsGameController(index)) {
                if (SDL_GameController* pad = SDL_GameControllerOpen(index))
                    result = std::make_unique<CSdlController>(pad, SDL_GameControllerGetJoystick(pad));
            } else if (SDL_Joystick* stick = SDL_JoystickOpen(index)) {
                result = std::make_unique<CSdlController>(nullptr, stick);
            }
        }
        SDL_UnlockJoysticks();
        return result;
    }

private:
    // Runs on whichever thread adds the event, the window's as a rule.
    static int SDLCALL Watch(void* self, SDL_Event* e) {
        static_cast<CSdlSource*>(self)->Take(*e);
        // SDL ignores what a watch returns, so the event goes on to the queue either way.
        return 1;
    }
    // Updates keys and focus under the lock, because readers may be on another thread than the one
    // that adds the event.
    void Take(const SDL_Event& e) {
        std::lock_guard<std::mutex> guard(m_lock);
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const auto code = static_cast<std::size_t>(e.key.keysym.scancode);
            // Scancodes beyond the table count as unmapped, which keeps the lookup inside the
            // array.
            const std::uint8_t dik = code < SDL_NUM_SCANCODES ? ScanTable()[code] : 0;
            // Presses count only with the focus, but releases always do, so a key can't stay down
            // because its release came late. Auto-repeat presses just write 0x80 again.
            if (dik != 0 && (m_focus || e.type == SDL_KEYUP))
                m_keys[dik] = e.type == SDL_KEYDOWN ? 0x80 : 0;
            break;
        }
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                // A second loss event without a gain in between is not counted again.
                if (m_focus)
                    ++m_losses;
                m_focus = false;
                // Releases made while another window has the focus never arrive here, so keys held
                // at this moment would otherwise stay down.
                std::memset(m_keys, 0, sizeof(m_keys));
            } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                // The table stays empty after a gain until new key events come in.
                m_focus = true;
            }
            break;
        default:
            break;
        }
    }

    std::mutex m_lock;
    BYTE m_keys[256] = {};
    // Starts as focused, so keys register even before the first window event.
    bool m_focus = true;
    std::uint64_t m_losses = 0;
};

// Virtual pads made by tests, by handle.
struct VirtualPads {
    // Guards the map and the counter. Handles start at 1 and are not reused, so an old handle
    // can't reach a newer pad.
    std::mutex lock;
    std::map<int, SDL_Joystick*> pads;
    int next = 1;
};
VirtualPads& Pads() {
    static VirtualPads pads;
    return pads;
}

// Each success takes a reference on the subsystems and must be matched by one
// SDL_QuitSubSystem(kSubsystems).
bool StartSdl() {
    return SDL_InitSubSystem(kSubsystems) == 0;
}

} // namespace

namespace detail {

// Null means that SDL would not start. On success the reference passes to the source, whose
// destructor gives it back.
std::shared_ptr<IInputSource> MakeSdlSource() {
    if (!StartSdl())
        return nullptr;
    return std::make_shared<CSdlSource>();
}

} // namespace detail

namespace sdl {

// Scancode 0 is SDL's "unknown" and gives 0, as do negative and too large values. SDL_SCANCODE_A,
// which is 4, gives 0x1E.
std::uint8_t DikFromScancode(int scancode) {
    return scancode > 0 && scancode < SDL_NUM_SCANCODES ? ScanTable()[static_cast<std::size_t>(scancode)] : 0;
}

// Null and names SDL doesn't know both give 0, which DikFromScancode in turn maps to 0.
int ScancodeFromName(const char* name) {
    return name != nullptr ? static_cast<int>(SDL_GetScancodeFromName(name)) : 0;
}

// SDL_PushEvent runs the event watches before it returns, so a live source has already taken the
// key when this answers true. Without the event subsystem it does nothing and answers false.
bool PushKey(int scancode, bool down) {
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0)
        return false;
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    e.key.keysym.sym = SDL_GetKeyFromScancode(e.key.keysym.scancode);
    return SDL_PushEvent(&e) == 1;
}

// No window id is filled in; Take looks only at the kind of window event.
bool PushFocus(bool gained) {
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0)
        return false;
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
    return SDL_PushEvent(&e) == 1;
}

// Holds its own reference on the subsystems until DetachVirtualPad, so the pad doesn't depend on a
// source being alive. Returns a handle from 1 up, or -1 on failure.
int AttachVirtualPad(bool gameController, int buttons, int axes) {
    if (!StartSdl())
        return -1;
    SDL_VirtualJoystickDesc desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    // SDL gives a virtual joystick a controller mapping only for the game controller type, so this
    // choice decides which branch OpenController takes.
    desc.type = gameController ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.name = gameController ? "Virtual pad" : "Virtual stick";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    SDL_Joystick* stick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    if (stick == nullptr) {
        // Undo in reverse order: detach the device if it was attached but couldn't be opened, then
        // give back the reference from StartSdl.
        if (index >= 0)
            SDL_JoystickDetachVirtual(index);
        SDL_QuitSubSystem(kSubsystems);
        return -1;
    }
    std::lock_guard<std::mutex> guard(Pads().lock);
    const int handle = Pads().next++;
    Pads().pads[handle] = stick;
    return handle;
}

// False for an unknown handle or when SDL refuses the button. The new value reaches readers at the
// next SDL_JoystickUpdate, which CSdlController::Read calls itself. The lock is held across the
// SDL call so that DetachVirtualPad can't close the stick meanwhile.
bool SetVirtualButton(int handle, int button, bool down) {
    std::lock_guard<std::mutex> guard(Pads().lock);
    auto it = Pads().pads.find(handle);
    return it != Pads().pads.end() &&
           SDL_JoystickSetVirtualButton(it->second, button, down ? SDL_PRESSED : SDL_RELEASED) == 0;
}

bool SetVirtualAxis(int handle, int axis, std::int16_t value) {
    std::lock_guard<std::mutex> guard(Pads().lock);
    auto it = Pads().pads.find(handle);
    return it != Pads().pads.end() && SDL_JoystickSetVirtualAxis(it->second, axis, value) == 0;
}

bool DetachVirtualPad(int handle) {
    SDL_Joystick* stick = nullptr;
    {
        std::lock_guard<std::mutex> guard(Pads().lock);
        auto it = Pads().pads.find(handle);
        if (it == Pads().pads.end())
            return false;
        stick = it->second;
        // Leaves the map before it is closed, so the setters can no longer find it and a second
        // detach of the same handle answers false.
        Pads().pads.erase(it);
    }
    SDL_LockJoysticks();
    int index = -1;
    // Read while the stick is still open, then used to find the present index, which may differ
    // from the one given at attach time.
    const SDL_JoystickID id = SDL_JoystickInstanceID(stick);
    for (int i = 0; i < SDL_NumJoysticks() && index < 0; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id)
            index = i;
    SDL_UnlockJoysticks();
    SDL_JoystickClose(stick);
    const bool done = index >= 0 && SDL_JoystickDetachVirtual(index) == 0;
    // Matches the start in AttachVirtualPad and runs even if the detach failed, so the count stays
    // balanced.
    SDL_QuitSubSystem(kSubsystems);
    return done;
}

} // namespace sdl
} // namespace platform::input
