/*
 * Merges the devices into one array of actions. Update refreshes the devices first, then walks the
 * key map over their new state; the any-key questions go to the devices instead, so a key without
 * a mapping counts too.
 */
#include "input/keys/virtual_keyboard.h"

#include <cstring>

bool CVirtualKeyboard::Update() {
    CScopedLock guard(m_keyMapLock);
    std::uint32_t modifiers = 0;
    for (CKeyDevice* device : m_devices) {
        device->Update();
        modifiers |= device->GetModifiers();
    }
    std::uint8_t* now = Flip();
    // The flipped array still holds the actions of two frames ago.
    std::memset(now, 0, kKeys);
    SetModifiers(modifiers);
    for (const KeyMapping& m : m_keyMap) {
        // Mappings are stored unchecked, so one may name a device that has not been added.
        if (m.device >= m_devices.size() || m.action >= kKeys)
            continue;
        CKeyDevice* d = m_devices[m.device];
        // Exact match against this device's own modifiers: 0x40F needs Shift and nothing else.
        if (d->IsKeyPress(m.code & 0xFF) && d->GetModifiers() == ((m.code >> 8) & 0xFF))
            now[m.action] |= 0x80;
    }
    return true;
}

bool CVirtualKeyboard::IsAnyKeyPush() {
    for (CKeyDevice* device : m_devices)
        if (device->IsAnyKeyPush())
            return true;
    return false;
}

bool CVirtualKeyboard::IsAnyKeyPushUp() {
    for (CKeyDevice* device : m_devices)
        if (device->IsAnyKeyPushUp())
            return true;
    return false;
}

bool CVirtualKeyboard::Clear() {
    for (CKeyDevice* device : m_devices)
        device->Clear();
    return CKeyDevice::Clear();
}

std::uint32_t CVirtualKeyboard::AddDevice(CKeyDevice* device) {
    // Keeps later devices at their expected numbers.
    if (device == nullptr)
        device = &m_noDevice;
    CScopedLock guard(m_keyMapLock);
    m_devices.push_back(device);
    return static_cast<std::uint32_t>(m_devices.size() - 1);
}

bool CVirtualKeyboard::AddKeyMapping(std::uint32_t action, std::uint32_t device, std::uint32_t code) {
    CScopedLock guard(m_keyMapLock);
    m_keyMap.push_back(KeyMapping{action, device, code});
    return true;
}

bool CVirtualKeyboard::ClearKeyMap() {
    CScopedLock guard(m_keyMapLock);
    m_keyMap.clear();
    return true;
}

std::size_t CVirtualKeyboard::GetKeyMapSize() {
    CScopedLock guard(m_keyMapLock);
    return m_keyMap.size();
}
