/*
 * Provides DirectInput 8 objects on top of an input source, which is SDL's or the headless one
 * depending on the backend. CreateInstance makes the input object, which must be initialised
 * before it lists or creates devices; each device shares its source. A device needs a data format
 * before it can be acquired and must be acquired before its state can be read. Losing the focus in
 * foreground mode, or the controller itself, ends the acquisition until Acquire succeeds again.
 * Steps named in headless::Step first ask the source for a fault, and a result other than S_OK is
 * returned in place of the work.
 */
#include "platform/input/dinput.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "platform/backend.h"
#include "platform/input/source.h"

namespace platform::input {
namespace detail {
// Input objects and devices alive together, counted by CUnknownImpl.
std::atomic<int> g_liveObjects{0};
// Devices now acquired; SetAcquired is the one place that changes it.
std::atomic<int> g_acquiredDevices{0};
} // namespace detail

namespace {

using detail::ControllerState;
using detail::IControllerSource;
using detail::IInputSource;
using headless::Step;

// Controller instances carry their source id in Data1.
constexpr GUID ControllerGuid(std::uint32_t id) {
    // Everything but Data1 is fixed, so the id can be read straight back from an instance GUID. Id
    // 0 serves as the shared product GUID in EnumDevices.
    return GUID{id, 0x4A50, 0x4144, {0x49, 0x4E, 0x50, 0x55, 0x54, 0x00, 0x00, 0x01}};
}
bool IsControllerGuid(const GUID& guid) {
    // Rebuilt with the GUID's own Data1, so the comparison tests only the fixed part. Whether the
    // id names a controller is left to OpenController.
    const GUID shape = ControllerGuid(guid.Data1);
    return guid == shape;
}

// Counts live objects through construction and destruction. The protected, non-virtual destructor
// keeps anyone from deleting an object through this base.
template <class Self> class CUnknownImpl {
protected:
    CUnknownImpl() { ++detail::g_liveObjects; }
    ~CUnknownImpl() { --detail::g_liveObjects; }
    platform::com::CRefCount m_refs;
};

// A keyboard or a controller, depending on whether m_controller is null. It is either acquired or
// not, and m_lost adds why not: set, reads give DIERR_INPUTLOST; clear, they give
// DIERR_NOTACQUIRED.
class CInputDevice final : public IDirectInputDevice8W, CUnknownImpl<CInputDevice> {
public:
    // A null controller makes the keyboard.
    CInputDevice(std::shared_ptr<IInputSource> source, std::unique_ptr<IControllerSource> controller, int number)
        : m_source(std::move(source)), m_controller(std::move(controller)), m_number(number) {
        // With this default, Scale only shifts a position: -32768 becomes 0 and 32767 becomes
        // 65535.
        for (auto& r : m_ranges)
            r = {0, 65535};
    }
    // A device released while acquired must still leave g_acquiredDevices correct.
    ~CInputDevice() { SetAcquired(false); }
    CInputDevice(const CInputDevice&) = delete;
    CInputDevice& operator=(const CInputDevice&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        return platform::com::AnswerInterface(object, iid == IID_IUnknown, static_cast<IUnknown*>(this));
    }
    ULONG AddRef() override { return m_refs.AddRef(); }
    ULONG Release() override { return m_refs.ReleaseOwner(this); }

    HRESULT GetCapabilities(DIDEVCAPS* caps) override {
        if (HRESULT f = Fault(Step::GetCapabilities); f != S_OK)
            return f;
        // The caller fills in dwSize beforehand; another size is refused before anything is
        // written.
        if (caps == nullptr || caps->dwSize != sizeof(DIDEVCAPS))
            return E_INVALIDARG;
        const DWORD size = caps->dwSize;
        std::memset(caps, 0, sizeof(*caps));
        caps->dwSize = size;
        if (m_controller) {
            caps->dwFlags =
                (m_controller->IsAttached() ? DIDC_ATTACHED : 0) | (m_controller->HasRumble() ? DIDC_FORCEFEEDBACK : 0);
            caps->dwDevType = 0x14; // a game pad
            caps->dwAxes = m_controller->AxisCount();
            caps->dwButtons = m_controller->ButtonCount();
        } else {
            caps->dwFlags = DIDC_ATTACHED;
            caps->dwDevType = 0x13;
            caps->dwButtons = 256;
        }
        return DI_OK;
    }

    HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW callback, void* ref, DWORD flags) override {
        if (HRESULT f = Fault(Step::EnumObjects); f != S_OK)
            return f;
        if (callback == nullptr)
            return E_INVALIDARG;
        // Only controller axes are listed. A keyboard, or flags without DIDFT_AXIS, succeeds with
        // no callback.
        if (!m_controller || (flags & DIDFT_AXIS) == 0)
            return DI_OK;
        static const char16_t* const names[] = {u"X Axis", u"Y Axis", u"Z Axis"};
        // Limited to three, the number of names here and of entries in m_ranges.
        for (DWORD i = 0; i < m_controller->AxisCount() && i < 3; ++i) {
            DIDEVICEOBJECTINSTANCEW object{};
            object.dwSize = sizeof(object);
            // Offsets 0, 4 and 8 for the three axes, which GetDeviceState fills as lX, lY and lZ.
            object.dwOfs = i * 4;
            // SetProperty takes this value back as dwObj under DIPH_BYID.
            object.dwType = DIDFT_MAKEINSTANCE(i) | DIDFT_ABSAXIS;
            // Copies the six letters without a terminator; the zeroed structure supplies it.
            std::copy(names[i], names[i] + 6, object.tszName);
            if (callback(&object, ref) == DIENUM_STOP)
                break;
        }
        return DI_OK;
    }

    HRESULT SetProperty(DWORD property, const DIPROPHEADER* header) override {
        if (HRESULT f = Fault(Step::SetProperty); f != S_OK)
            return f;
        // Both sizes must match before the cast below, which relies on the header being the start
        // of a DIPROPRANGE.
        if (header == nullptr || property != DIPROP_RANGE || header->dwSize != sizeof(DIPROPRANGE) ||
            header->dwHeaderSize != sizeof(DIPROPHEADER))
            return E_INVALIDARG;
        const auto* range = reinterpret_cast<const DIPROPRANGE*>(header);
        // An empty or reversed range is refused, so Scale can rely on min being below max. The
        // keyboard has no ranges.
        if (!m_controller || range->lMin >= range->lMax)
            return E_INVALIDARG;
        // Sets all three ranges, whatever the axis count, and ignores dwObj.
        if (header->dwHow == DIPH_DEVICE) {
            for (auto& r : m_ranges)
                r = {range->lMin, range->lMax};
            return DI_OK;
        }
        if (header->dwHow != DIPH_BYID)
            return E_INVALIDARG;
        // For example, DIDFT_MAKEINSTANCE(1) | DIDFT_ABSAXIS selects m_ranges[1], the Y axis. An
        // instance the controller lacks is refused before it is used as an index.
        const DWORD axis = DIDFT_GETINSTANCE(header->dwObj);
        if ((header->dwObj & DIDFT_AXIS) == 0 || axis >= 3 || axis >= m_controller->AxisCount())
            return E_INVALIDARG;
        m_ranges[axis] = {range->lMin, range->lMax};
        return DI_OK;
    }

    HRESULT Acquire() override {
        if (HRESULT f = Fault(Step::Acquire); f != S_OK)
            return f;
        if (m_controller && !m_controller->IsAttached())
            return DIERR_UNPLUGGED;
        if (m_format == nullptr)
            return E_INVALIDARG;
        // Only foreground devices need the focus; background ones may be acquired without it.
        if (Foreground() && !m_source->HasFocus())
            return DIERR_OTHERAPPHASPRIO;
        // CheckAcquired first notices a focus loss since the last acquisition, so such a device is
        // acquired afresh instead of answering DI_NOEFFECT.
        if (CheckAcquired())
            return DI_NOEFFECT;
        // Remembers the loss count rather than the focus. If it was 3 here and is 4 at the next
        // read, the input was lost, even if the focus has come back since.
        m_losses = m_source->FocusLosses();
        m_lost = false;
        SetAcquired(true);
        return DI_OK;
    }

    // Leaves m_lost alone: after a loss this returns DI_NOEFFECT and reads keep giving
    // DIERR_INPUTLOST until Acquire succeeds.
    HRESULT Unacquire() override {
        if (!m_acquired)
            return DI_NOEFFECT;
        SetAcquired(false);
        return DI_OK;
    }

    HRESULT GetDeviceState(DWORD size, void* data) override {
        if (HRESULT f = Fault(Step::GetDeviceState); f != S_OK)
            return f;
        // The copies below have no size check of their own; they rely on this match with the
        // chosen format.
        if (data == nullptr || m_format == nullptr || size != m_format->dwDataSize)
            return E_INVALIDARG;
        if (HRESULT r = ReadyToRead(); r != DI_OK)
            return r;
        if (!m_controller) {
            BYTE keys[256];
            m_source->ReadKeys(keys);
            std::memcpy(data, keys, sizeof(keys));
            return DI_OK;
        }
        ControllerState state;
        // A failed read counts as a loss, so the caller must acquire again.
        if (!m_controller->Read(state)) {
            Lose();
            return DIERR_INPUTLOST;
        }
        DIJOYSTATE2 joy{};
        std::copy(state.buttons.begin(), state.buttons.end(), joy.rgbButtons);
        LONG* axes[3] = {&joy.lX, &joy.lY, &joy.lZ};
        for (int i = 0; i < 3; ++i)
            *axes[i] = Scale(state.axes[static_cast<std::size_t>(i)], m_ranges[static_cast<std::size_t>(i)]);
        std::memcpy(data, &joy, sizeof(joy));
        return DI_OK;
    }

    HRESULT SetDataFormat(const DIDATAFORMAT* format) override {
        if (HRESULT f = Fault(Step::SetDataFormat); f != S_OK)
            return f;
        // The format cannot change while the device is acquired.
        if (format == nullptr || m_acquired)
            return E_INVALIDARG;
        const DIDATAFORMAT& wanted = m_controller ? c_dfDIJoystick2 : c_dfDIKeyboard;
        if (format->dwDataSize != wanted.dwDataSize)
            return E_INVALIDARG;
        // Points at the layer's own description, not the caller's, whose structure may go away
        // after the call. Only its data size was compared.
        m_format = &wanted;
        return DI_OK;
    }

    HRESULT SetCooperativeLevel(HWND, DWORD flags) override {
        if (HRESULT f = Fault(Step::SetCooperativeLevel); f != S_OK)
            return f;
        const DWORD exclusive = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
        const DWORD ground = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
        // Exactly one flag of each pair is required; neither or both is an error.
        if (exclusive == 0 || exclusive == (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE) || ground == 0 ||
            ground == (DISCL_FOREGROUND | DISCL_BACKGROUND))
            return E_INVALIDARG;
        // Only the background bit is read later, by Foreground; exclusive access is checked for
        // form but changes nothing here.
        m_cooperation = flags;
        return DI_OK;
    }

    HRESULT Poll() override {
        if (HRESULT f = Fault(Step::Poll); f != S_OK)
            return f;
        if (HRESULT r = ReadyToRead(); r != DI_OK)
            return r;
        // Reads take the state as it is now: polling is never required.
        return DI_NOEFFECT;
    }

private:
    struct Range {
        LONG min;
        LONG max;
    };

    // S_OK means no fault, and the step goes ahead.
    HRESULT Fault(Step step) { return m_source->Fault(step, m_number); }
    bool Foreground() const { return (m_cooperation & DISCL_BACKGROUND) == 0; }

    // Does nothing when the state is unchanged, so repeated losses or the destructor cannot count
    // a device down twice.
    void SetAcquired(bool acquired) {
        if (acquired == m_acquired)
            return;
        m_acquired = acquired;
        detail::g_acquiredDevices += acquired ? 1 : -1;
    }
    void Lose() {
        SetAcquired(false);
        m_lost = true;
    }
    // A loss of the focus since the acquisition takes the input away.
    bool CheckAcquired() {
        // Background devices keep their input through a focus loss.
        if (m_acquired && Foreground() && m_source->FocusLosses() != m_losses)
            Lose();
        return m_acquired;
    }
    HRESULT ReadyToRead() {
        // Checked first, so an unplugged controller reports DIERR_INPUTLOST even if it was never
        // acquired. Acquire then answers DIERR_UNPLUGGED until it is attached.
        if (m_controller && !m_controller->IsAttached()) {
            Lose();
            return DIERR_INPUTLOST;
        }
        if (!CheckAcquired())
            return m_lost ? DIERR_INPUTLOST : DIERR_NOTACQUIRED;
        return DI_OK;
    }
    static LONG Scale(std::int32_t position, const Range& range) {
        // Clamped and shifted to 0..65535, so both ends of the range are reached exactly.
        const std::int64_t p = std::clamp<std::int64_t>(position, -32768, 32767) + 32768;
        // With a range of -1000..1000, position 0 gives 32768 * 2000 / 65535 = 1000 after
        // truncation, so the result is 0. The arithmetic is 64-bit because max - min and the
        // product can exceed a LONG.
        return static_cast<LONG>(range.min + p * (static_cast<std::int64_t>(range.max) - range.min) / 65535);
    }

    // Shared with the input object, so a device still works after that object is released.
    std::shared_ptr<IInputSource> m_source;
    std::unique_ptr<IControllerSource> m_controller;
    int m_number;
    const DIDATAFORMAT* m_format = nullptr;
    DWORD m_cooperation = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
    bool m_acquired = false;
    bool m_lost = false;
    std::uint64_t m_losses = 0;
    Range m_ranges[3];
};

// Lists and opens devices. Both refuse with DIERR_NOTINITIALIZED until Initialize has succeeded
// once.
class CInputObject final : public IDirectInput8W, CUnknownImpl<CInputObject> {
public:
    explicit CInputObject(std::shared_ptr<IInputSource> source) : m_source(std::move(source)) {}
    CInputObject(const CInputObject&) = delete;
    CInputObject& operator=(const CInputObject&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        return platform::com::AnswerInterface(object, iid == IID_IUnknown || iid == IID_IDirectInput8W,
                                              static_cast<IDirectInput8W*>(this));
    }
    ULONG AddRef() override { return m_refs.AddRef(); }
    ULONG Release() override { return m_refs.ReleaseOwner(this); }

    HRESULT CreateDevice(REFGUID guid, IDirectInputDevice8W** device, IUnknown* outer) override {
        if (device == nullptr)
            return E_POINTER;
        *device = nullptr;
        if (!m_initialized)
            return DIERR_NOTINITIALIZED;
        if (outer != nullptr)
            return E_NOINTERFACE;
        if (guid == GUID_SysKeyboard) {
            if (HRESULT f = m_source->Fault(Step::CreateDevice, headless::kKeyboard); f != S_OK)
                return f;
            *device = new CInputDevice(m_source, nullptr, headless::kKeyboard);
            return DI_OK;
        }
        if (!IsControllerGuid(guid))
            return DIERR_DEVICENOTREG;
        // The device number is needed before opening, so that a fault can be aimed at one
        // controller.
        const int number = m_source->DeviceNumber(guid.Data1);
        if (HRESULT f = m_source->Fault(Step::CreateDevice, number); f != S_OK)
            return f;
        std::unique_ptr<IControllerSource> controller = m_source->OpenController(guid.Data1);
        if (!controller)
            return DIERR_DEVICENOTREG;
        *device = new CInputDevice(m_source, std::move(controller), number);
        return DI_OK;
    }

    HRESULT EnumDevices(DWORD deviceType, LPDIENUMDEVICESCALLBACKW callback, void* ref, DWORD) override {
        if (callback == nullptr)
            return E_INVALIDARG;
        if (!m_initialized)
            return DIERR_NOTINITIALIZED;
        if (HRESULT f = m_source->Fault(Step::EnumDevices, headless::kAnyDevice); f != S_OK)
            return f;
        // Other classes succeed with no callback. The keyboard is not listed in any case; callers
        // create it through GUID_SysKeyboard.
        if (deviceType != DI8DEVCLASS_GAMECTRL && deviceType != DI8DEVCLASS_ALL)
            return DI_OK;
        for (const detail::ControllerInfo& info : m_source->Controllers()) {
            DIDEVICEINSTANCEW instance{};
            instance.dwSize = sizeof(instance);
            // The GUID to hand to CreateDevice, which reads the source id from it.
            instance.guidInstance = ControllerGuid(info.id);
            instance.guidProduct = ControllerGuid(0);
            instance.dwDevType = 0x14;
            // Leaves the last of the 260 characters zero as the terminator, so a name of 300 is
            // cut to 259.
            const std::size_t n = std::min<std::size_t>(info.name.size(), 259);
            std::copy(info.name.begin(), info.name.begin() + static_cast<std::ptrdiff_t>(n), instance.tszInstanceName);
            std::copy(instance.tszInstanceName, instance.tszInstanceName + 260, instance.tszProductName);
            if (callback(&instance, ref) == DIENUM_STOP)
                break;
        }
        return DI_OK;
    }

    HRESULT Initialize(HINSTANCE, DWORD version) override {
        if (HRESULT f = m_source->Fault(Step::Initialize, headless::kAnyDevice); f != S_OK)
            return f;
        // An older version is refused and a newer one accepted. A later failed call does not undo
        // an earlier success.
        if (version < DIRECTINPUT_VERSION)
            return DIERR_OLDDIRECTINPUTVERSION;
        m_initialized = true;
        return DI_OK;
    }

private:
    std::shared_ptr<IInputSource> m_source;
    bool m_initialized = false;
};

} // namespace

// The out pointer is cleared before the ids are checked, so a failure after that leaves null
// behind.
HRESULT CreateInstance(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_DirectInput8)
        return DIERR_DEVICENOTREG;
    if (iid != IID_IDirectInput8W && iid != IID_IUnknown)
        return E_NOINTERFACE;
    std::shared_ptr<IInputSource> source =
        GetBackend() == Backend::Sdl ? detail::MakeSdlSource() : detail::MakeHeadlessSource();
    if (!source)
        return E_FAIL;
    // Asked before the object exists, so a fault leaves nothing to release but the source, which
    // frees itself.
    if (HRESULT f = source->Fault(Step::Create, headless::kAnyDevice); f != S_OK)
        return f;
    // Not yet initialised: the caller must call Initialize before using it for devices.
    auto* input = new CInputObject(std::move(source));
    *object = static_cast<IDirectInput8W*>(input);
    return S_OK;
}

} // namespace platform::input
