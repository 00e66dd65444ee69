#pragma once
// The keyboard of game actions that scripts, the event monitor and the GUI
// objects read: once per frame it updates its devices and sets each action
// that a key-map entry binds to a key down on its device.

#include <cstdint>
#include <vector>

#include "core/threads/lock.h"
#include "input/keys/key_device.h"

class IFile;

struct KeyMapping {
    std::uint32_t action;
    std::uint32_t device;
    // Bits 0-7 the key; bits 8-15 the modifiers the device must report.
    std::uint32_t code;
};

class CVirtualKeyboard : public CKeyDevice {
public:
    CVirtualKeyboard() = default;

    bool Update() override;
    bool IsAnyKeyPush() override;
    bool IsAnyKeyPushUp() override;
    bool Clear() override;

    // The devices are not owned and must outlive their use here.
    std::uint32_t AddDevice(CKeyDevice* device);
    bool AddKeyMapping(std::uint32_t action, std::uint32_t device, std::uint32_t code);
    bool ClearKeyMap();
    bool SetDefaultKeyMap();
    // False for a null or closed file; true otherwise, also when nothing in
    // it could be read.
    bool LoadKeyMap(IFile* file);

    // Taken by the merge and every key-map change; a reload holds it from
    // ClearKeyMap to LoadKeyMap so the merge never sees a half-built map.
    CCriticalSection& GetKeyMapLock() { return m_keyMapLock; }

    std::size_t GetKeyMapSize();
    std::size_t GetDeviceCount() const { return m_devices.size(); }

private:
    std::vector<KeyMapping> m_keyMap;
    std::vector<CKeyDevice*> m_devices;
    CNullJoypad m_noDevice; // stands in for a null device, keeping the numbering
    CCriticalSection m_keyMapLock;
};

// One frame step of the merge pause after an accelerator: true while the
// countdown runs (the merge is skipped), taking one frame off it. The window
// thread sets the countdown while the game thread steps it: a step only
// replaces the value it read, so a pause set meanwhile is never lost.
template <class Counter> bool TakeMergePauseFrame(Counter& countdown) {
    auto frames = countdown.load();
    while (frames >= 1) {
        if (countdown.compare_exchange_weak(frames, frames - 1))
            return true;
    }
    return false;
}

// A game action from its name ("OK" to "BackSelect", or "USER" and a decimal
// n for 48 + n); -1 for anything else or a name not starting with a letter.
std::int32_t ParseVirtualKeyName(const char16_t* name);
