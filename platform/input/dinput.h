/*
 * Declares the result codes, flags, plain structures and abstract interfaces through which a
 * caller finds a device, sets it up and reads it. CreateInstance gives an IDirectInput8W. Its
 * EnumDevices describes devices to a callback, and its CreateDevice turns a GUID into an
 * IDirectInputDevice8W. On a device, the data format fixes the record that GetDeviceState fills,
 * either key bytes or a DIJOYSTATE2. As in DirectInput, format, cooperative level and properties
 * are set before Acquire, and state is read after it.
 */
#pragma once
// The keyboard and game-controller layer: an input object that makes device
// objects, shaped after the DirectInput 8 calls the engine makes. Values keep
// the meanings of the Windows names. Key numbers are DIK numbers: the PC/AT
// set-1 scan code, plus 0x80 for E0-prefixed keys.

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/types.h"
#include "platform/window/window.h"

namespace platform::input {

using HWND = platform::window::HWND;
using HINSTANCE = std::uintptr_t;
using REFGUID = const GUID&;

// Results.
inline constexpr HRESULT DI_OK = S_OK;
// A success code, not a failure: a plain failure test lets it through, so only a comparison with
// DI_OK tells the two apart.
inline constexpr HRESULT DI_NOEFFECT = S_FALSE;
// The literal has its top bit set and is unsigned, so the cast is needed to get the negative
// HRESULT that failure tests look for.
inline constexpr HRESULT DIERR_NOTACQUIRED = static_cast<HRESULT>(0x8007000Cu);
inline constexpr HRESULT DIERR_NOTINITIALIZED = static_cast<HRESULT>(0x80070015u);
inline constexpr HRESULT DIERR_INPUTLOST = static_cast<HRESULT>(0x8007001Eu);
inline constexpr HRESULT DIERR_OLDDIRECTINPUTVERSION = static_cast<HRESULT>(0x8007047Eu);
inline constexpr HRESULT DIERR_OTHERAPPHASPRIO = E_ACCESSDENIED;
inline constexpr HRESULT DIERR_DEVICENOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT DIERR_UNPLUGGED = static_cast<HRESULT>(0x80040209u);

inline constexpr std::uint32_t DIRECTINPUT_VERSION = 0x0800;

// Cooperative levels.
inline constexpr DWORD DISCL_EXCLUSIVE = 0x01;
// DirectInput wants one of the first pair joined with one of the second, for example
// DISCL_NONEXCLUSIVE | DISCL_FOREGROUND = 0x06.
inline constexpr DWORD DISCL_NONEXCLUSIVE = 0x02;
inline constexpr DWORD DISCL_FOREGROUND = 0x04;
inline constexpr DWORD DISCL_BACKGROUND = 0x08;

// Enumeration.
inline constexpr DWORD DI8DEVCLASS_ALL = 0;
inline constexpr DWORD DI8DEVCLASS_GAMECTRL = 4;
inline constexpr DWORD DIEDFL_ATTACHEDONLY = 0x01;
// Enumeration callbacks return one of these two; zero ends the enumeration early.
inline constexpr BOOL DIENUM_STOP = 0;
inline constexpr BOOL DIENUM_CONTINUE = 1;
inline constexpr DWORD DIDFT_ABSAXIS = 0x01;
inline constexpr DWORD DIDFT_RELAXIS = 0x02;
// Equals DIDFT_ABSAXIS | DIDFT_RELAXIS, so a mask test with it matches either kind of axis.
inline constexpr DWORD DIDFT_AXIS = 0x03;
inline constexpr DWORD DIDFT_PSHBUTTON = 0x04;
// Puts the instance number in bits 8 to 23 and leaves the low byte free for the type bits.
// Instance 2 gives 0x200, and with DIDFT_ABSAXIS 0x201; DIDFT_GETINSTANCE(0x201) gives 2 back.
// Numbers above 0xFFFF lose their upper bits.
inline constexpr DWORD DIDFT_MAKEINSTANCE(DWORD n) {
    return (n & 0xFFFF) << 8;
}
inline constexpr DWORD DIDFT_GETINSTANCE(DWORD type) {
    return (type >> 8) & 0xFFFF;
}

// Capabilities.
inline constexpr DWORD DIDC_ATTACHED = 0x01;
inline constexpr DWORD DIDC_FORCEFEEDBACK = 0x100;

// Properties.
inline constexpr DWORD DIPROP_RANGE = 4;
// Goes in dwHow and decides how dwObj is read: the device as a whole, a byte offset into the data
// format, or an object id of the DIDFT kind.
inline constexpr DWORD DIPH_DEVICE = 0;
inline constexpr DWORD DIPH_BYOFFSET = 1;
inline constexpr DWORD DIPH_BYID = 2;

// Keys the engine names.
inline constexpr std::uint8_t DIK_ESCAPE = 0x01;
inline constexpr std::uint8_t DIK_LCONTROL = 0x1D;
inline constexpr std::uint8_t DIK_LSHIFT = 0x2A;
inline constexpr std::uint8_t DIK_RSHIFT = 0x36;
inline constexpr std::uint8_t DIK_LMENU = 0x38;
inline constexpr std::uint8_t DIK_RCONTROL = 0x9D;
inline constexpr std::uint8_t DIK_RMENU = 0xB8;

struct DIDEVCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwDevType;
    DWORD dwAxes;
    DWORD dwButtons;
    DWORD dwPOVs;
    DWORD dwFFSamplePeriod;
    DWORD dwFFMinTimeResolution;
    DWORD dwFirmwareRevision;
    DWORD dwHardwareRevision;
    DWORD dwFFDriverVersion;
};
static_assert(sizeof(DIDEVCAPS) == 44);

// The names are char16_t because wchar_t is wider than 16 bits on some platforms, which would
// change the layout.
struct DIDEVICEINSTANCEW {
    DWORD dwSize;
    GUID guidInstance;
    GUID guidProduct;
    DWORD dwDevType;
    char16_t tszInstanceName[260];
    char16_t tszProductName[260];
};

struct DIDEVICEOBJECTINSTANCEW {
    DWORD dwSize;
    GUID guidType;
    DWORD dwOfs;
    DWORD dwType;
    DWORD dwFlags;
    char16_t tszName[260];
};

struct DIPROPHEADER {
    DWORD dwSize;
    DWORD dwHeaderSize;
    DWORD dwObj;
    DWORD dwHow;
};

// The header must stay the first member: SetProperty takes only a DIPROPHEADER pointer, and the
// range is reached from that same address.
struct DIPROPRANGE {
    DIPROPHEADER diph;
    LONG lMin;
    LONG lMax;
};

// Field order is part of the contract, since DIPH_BYOFFSET names a field by its byte offset: lX is
// 0, lY 4, lZ 8, and the buttons start at 48.
struct DIJOYSTATE2 {
    LONG lX;
    LONG lY;
    LONG lZ;
    LONG lRx;
    LONG lRy;
    LONG lRz;
    LONG rglSlider[2];
    DWORD rgdwPOV[4];
    BYTE rgbButtons[128];
    LONG lVX;
    LONG lVY;
    LONG lVZ;
    LONG lVRx;
    LONG lVRy;
    LONG lVRz;
    LONG rglVSlider[2];
    LONG lAX;
    LONG lAY;
    LONG lAZ;
    LONG lARx;
    LONG lARy;
    LONG lARz;
    LONG rglASlider[2];
    LONG lFX;
    LONG lFY;
    LONG lFZ;
    LONG lFRx;
    LONG lFRy;
    LONG lFRz;
    LONG rglFSlider[2];
};
static_assert(sizeof(DIJOYSTATE2) == 272);

// The two data formats the engine sets: 256 key bytes, or a DIJOYSTATE2.
struct DIDATAFORMAT {
    // dwDataSize is the byte length of one state record, the size to pass to GetDeviceState.
    DWORD dwSize;
    DWORD dwDataSize;
};
inline constexpr DIDATAFORMAT c_dfDIKeyboard{24, 256};
inline constexpr DIDATAFORMAT c_dfDIJoystick2{24, sizeof(DIJOYSTATE2)};

inline constexpr GUID GUID_SysKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr CLSID CLSID_DirectInput8 = {
    0x25E609E4, 0xB259, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr IID IID_IDirectInput8W = {
    0xBF798031, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};

using LPDIENUMDEVICESCALLBACKW = BOOL (*)(const DIDEVICEINSTANCEW* instance, void* ref);
using LPDIENUMDEVICEOBJECTSCALLBACKW = BOOL (*)(const DIDEVICEOBJECTINSTANCEW* object, void* ref);

class IDirectInputEffect : public IUnknown {
public:
    virtual HRESULT Stop() = 0;
};

// Under DirectInput's rules a device that lost its input must be acquired again before it can be
// read. The method order is this header's own, so a native DirectInput object can't be called
// through this class.
class IDirectInputDevice8W : public IUnknown {
public:
    virtual HRESULT GetCapabilities(DIDEVCAPS* caps) = 0;
    virtual HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW callback, void* ref, DWORD flags) = 0;
    virtual HRESULT SetProperty(DWORD property, const DIPROPHEADER* header) = 0;
    virtual HRESULT Acquire() = 0;
    virtual HRESULT Unacquire() = 0;
    virtual HRESULT GetDeviceState(DWORD size, void* data) = 0;
    virtual HRESULT SetDataFormat(const DIDATAFORMAT* format) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    virtual HRESULT Poll() = 0;
};

class IDirectInput8W : public IUnknown {
public:
    virtual HRESULT CreateDevice(REFGUID guid, IDirectInputDevice8W** device, IUnknown* outer) = 0;
    virtual HRESULT EnumDevices(DWORD deviceType, LPDIENUMDEVICESCALLBACKW callback, void* ref, DWORD flags) = 0;
    virtual HRESULT Initialize(HINSTANCE instance, DWORD version) = 0;
};

// Stands in for creation by class id: CLSID_DirectInput8 with
// IID_IDirectInput8W (or IID_IUnknown) gives a new input object of the chosen
// backend; other ids answer DIERR_DEVICENOTREG or E_NOINTERFACE.
HRESULT CreateInstance(REFCLSID clsid, REFIID iid, void** object);

} // namespace platform::input
