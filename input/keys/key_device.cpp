/*
 * Answers whether keys were pushed, released or held by comparing this frame's array with the last
 * one, and feeds keys pushed by code into that scheme at the next update.
 */
#include "input/keys/key_device.h"

#include <cstring>

bool CKeyDevice::IsAnyKeyPush() {
    const std::uint8_t* now = Current();
    const std::uint8_t* before = Previous();
    for (std::uint32_t k = 0; k < m_keyCount; ++k)
        if (now[k] != 0 && before[k] == 0)
            return true;
    return false;
}

bool CKeyDevice::IsAnyKeyPushUp() {
    const std::uint8_t* now = Current();
    const std::uint8_t* before = Previous();
    for (std::uint32_t k = 0; k < m_keyCount; ++k)
        if (now[k] == 0 && before[k] != 0)
            return true;
    return false;
}

// Bounded by the array size, not the key count, so a key past the count is still a valid question.
bool CKeyDevice::IsKeyPress(std::uint32_t key) {
    return key < kKeys && Current()[key] != 0;
}

bool CKeyDevice::IsKeyPush(std::uint32_t key) {
    return key < kKeys && Current()[key] != 0 && Previous()[key] == 0;
}

bool CKeyDevice::IsKeyPushUp(std::uint32_t key) {
    return key < kKeys && Current()[key] == 0 && Previous()[key] != 0;
}

// Both arrays are zeroed, so a key still down at the next update counts as pushed again.
bool CKeyDevice::Clear() {
    std::memset(m_keys, 0, sizeof(m_keys));
    m_bufferIndex = 0;
    m_modifiers = 0;
    return true;
}

const std::uint8_t* CKeyDevice::GetKeyBuffer() {
    return Current();
}

std::uint32_t CKeyDevice::GetModifiers() {
    return m_modifiers;
}

bool CInjectedKeyDevice::Update() {
    std::uint8_t* now = Flip();
    const std::uint32_t count = KeyCount();
    for (std::uint32_t k = 0; k < count; ++k) {
        now[k] = m_pending[k];
        // Drops the one-frame value 1 and keeps 0x80, which stays pending.
        m_pending[k] &= 0x80;
    }
    return true;
}

bool CInjectedKeyDevice::Clear() {
    std::memset(m_pending, 0, sizeof(m_pending));
    return CKeyDevice::Clear();
}

// Out-of-range keys are ignored.
void CInjectedKeyDevice::PushKey(std::uint32_t key) {
    if (key < KeyCount())
        m_pending[key] = 1;
}
