/*
 * Simulates the keyboard, the controllers and the window focus in memory, with no hardware behind
 * them. The free functions write one shared State, and CHeadlessSource and CHeadlessController
 * read it when asked, so a change shows at the next read. Sources hold no data of their own, so
 * they all see the same keys, pads and faults. One mutex guards the State; Find and Mine leave
 * locking to their callers.
 */
#include "platform/input/headless.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/input/source.h"

namespace platform::input {
namespace detail {
// Atomic, so LiveObjects and AcquiredDevices can read them without the State lock. Reset leaves
// both alone.
extern std::atomic<int> g_liveObjects;
extern std::atomic<int> g_acquiredDevices;
} // namespace detail

namespace headless {
namespace {

// A positive times counts down to removal and a negative one never runs out. Zero is kept out by
// FailStep.
struct Fault {
    Step step;
    HRESULT code;
    int device;
    int times;
};

struct Controller {
    std::uint32_t buttons = 32;
    bool forceFeedback = false;
    bool attached = true;
    detail::ControllerState state;
};

struct State {
    // Not recursive: a function that holds it must not call another one that locks.
    std::mutex lock;
    BYTE keys[256] = {};
    std::vector<Controller> controllers; // device number = index + 1
    bool focus = true;
    std::uint64_t losses = 0;
    std::vector<Fault> faults;
    std::map<std::pair<int, int>, int> calls; // (step, device) -> count
};

// Built on the first call, so it is ready even when used from another static initializer.
State& S() {
    static State state;
    return state;
}

// Keeps an index and not a pointer, because AttachController may move the vector's elements.
class CHeadlessController : public detail::IControllerSource {
public:
    explicit CHeadlessController(std::size_t index) : m_index(index) {}
    bool IsAttached() override {
        std::lock_guard<std::mutex> guard(S().lock);
        const Controller* c = Mine();
        return c != nullptr && c->attached;
    }
    // Copies the whole state under the lock, so buttons and axes belong to the same moment. On
    // failure the caller's state is left as it was.
    bool Read(detail::ControllerState& state) override {
        std::lock_guard<std::mutex> guard(S().lock);
        const Controller* c = Mine();
        if (c == nullptr || !c->attached)
            return false;
        state = c->state;
        return true;
    }
    DWORD ButtonCount() override {
        std::lock_guard<std::mutex> guard(S().lock);
        const Controller* c = Mine();
        return c != nullptr ? c->buttons : 0;
    }
    DWORD AxisCount() override { return 3; }
    bool HasRumble() override {
        std::lock_guard<std::mutex> guard(S().lock);
        const Controller* c = Mine();
        return c != nullptr && c->forceFeedback;
    }

private:
    // A Reset drops the controllers under a device that is still open.
    const Controller* Mine() const { return m_index < S().controllers.size() ? &S().controllers[m_index] : nullptr; }

    std::size_t m_index;
};

class CHeadlessSource : public detail::IInputSource {
public:
    // Counts the call first, so failed calls count too, then answers with the oldest fault that
    // matches. With times 2, the first call leaves 1, the second reaches 0 and removes the fault,
    // and the third gets S_OK.
    HRESULT Fault(Step step, int device) override {
        std::lock_guard<std::mutex> guard(S().lock);
        ++S().calls[{static_cast<int>(step), device}];
        for (auto it = S().faults.begin(); it != S().faults.end(); ++it) {
            if (it->step != step || (it->device != kAnyDevice && it->device != device))
                continue;
            // Copied out because the erase below destroys the fault it comes from.
            const HRESULT code = it->code;
            if (it->times > 0 && --it->times == 0)
                S().faults.erase(it);
            return code;
        }
        return S_OK;
    }
    bool HasFocus() override {
        std::lock_guard<std::mutex> guard(S().lock);
        return S().focus;
    }
    std::uint64_t FocusLosses() override {
        std::lock_guard<std::mutex> guard(S().lock);
        return S().losses;
    }
    void ReadKeys(BYTE (&keys)[256]) override {
        std::lock_guard<std::mutex> guard(S().lock);
        std::memcpy(keys, S().keys, sizeof(keys));
    }
    // Skips unplugged pads without renumbering: of three pads with the second unplugged, ids 1 and
    // 3 are listed.
    std::vector<detail::ControllerInfo> Controllers() override {
        std::lock_guard<std::mutex> guard(S().lock);
        std::vector<detail::ControllerInfo> out;
        for (std::size_t i = 0; i < S().controllers.size(); ++i)
            if (S().controllers[i].attached)
                out.push_back({static_cast<std::uint32_t>(i + 1), u"Headless pad"});
        return out;
    }
    std::unique_ptr<detail::IControllerSource> OpenController(std::uint32_t id) override {
        std::lock_guard<std::mutex> guard(S().lock);
        // Id 0 has to be refused before the subtraction, which would wrap around.
        if (id == 0 || id > S().controllers.size() || !S().controllers[id - 1].attached)
            return nullptr;
        return std::make_unique<CHeadlessController>(id - 1);
    }
};

// The caller must hold the lock, and the pointer is good only while it does, since a new
// controller can move the others.
Controller* Find(int controller) {
    if (controller < 1 || static_cast<std::size_t>(controller) > S().controllers.size())
        return nullptr;
    return &S().controllers[static_cast<std::size_t>(controller - 1)];
}

} // namespace

void FailStep(Step step, HRESULT code, int device, int times) {
    // A stored zero would never count down and so would fail every matching call for good.
    if (times == 0)
        return;
    std::lock_guard<std::mutex> guard(S().lock);
    S().faults.push_back({step, code, device, times});
}

void SetKey(std::uint8_t key, bool down) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().keys[key] = down ? 0x80 : 0;
}

int AttachController(std::uint32_t buttons, bool forceFeedback) {
    std::lock_guard<std::mutex> guard(S().lock);
    Controller c;
    // 128 is the number of button bytes in DIJOYSTATE2, so a request for 200 gives 128.
    c.buttons = buttons > 128 ? 128 : buttons;
    c.forceFeedback = forceFeedback;
    S().controllers.push_back(c);
    return static_cast<int>(S().controllers.size());
}

void UnplugController(int controller) {
    std::lock_guard<std::mutex> guard(S().lock);
    if (Controller* c = Find(controller))
        c->attached = false;
}

void SetButton(int controller, int button, bool down) {
    std::lock_guard<std::mutex> guard(S().lock);
    Controller* c = Find(controller);
    // The sign test comes before the cast, which would turn a negative number into a large one. A
    // pad with 4 buttons accepts 0 to 3.
    if (c != nullptr && button >= 0 && static_cast<std::uint32_t>(button) < c->buttons)
        c->state.buttons[static_cast<std::size_t>(button)] = down ? 0x80 : 0;
}

void SetAxis(int controller, int axis, std::int32_t position) {
    std::lock_guard<std::mutex> guard(S().lock);
    Controller* c = Find(controller);
    if (c != nullptr && axis >= 0 && axis < 3)
        c->state.axes[static_cast<std::size_t>(axis)] = position;
}

void SetFocus(bool focus) {
    std::lock_guard<std::mutex> guard(S().lock);
    // Only a change from focused to unfocused counts, so repeated calls with false add one loss.
    // The count lets a reader notice a loss even if the focus has already returned.
    if (S().focus && !focus)
        ++S().losses;
    S().focus = focus;
}

int LiveObjects() {
    return detail::g_liveObjects.load();
}

int AcquiredDevices() {
    return detail::g_acquiredDevices.load();
}

int CallCount(Step step, int device) {
    std::lock_guard<std::mutex> guard(S().lock);
    int total = 0;
    for (const auto& [key, count] : S().calls)
        if (key.first == static_cast<int>(step) && (device == kAnyDevice || key.second == device))
            total += count;
    return total;
}

// The loss count is not set back, so it never runs backwards for a device that is still open.
void Reset() {
    std::lock_guard<std::mutex> guard(S().lock);
    std::memset(S().keys, 0, sizeof(S().keys));
    S().controllers.clear();
    S().focus = true;
    S().faults.clear();
    S().calls.clear();
}

} // namespace headless

namespace detail {

std::shared_ptr<IInputSource> MakeHeadlessSource() {
    return std::make_shared<headless::CHeadlessSource>();
}

} // namespace detail
} // namespace platform::input
