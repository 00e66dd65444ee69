/*
 * Set only stores the wanted keys and modifiers. The next Update writes them out, and they stay
 * pressed in later updates until Set is called again.
 */
#pragma once
// A key device whose keys and modifiers a test sets before each update.

#include <cstring>
#include <set>

#include "input/keys/key_device.h"

class CScriptedDevice : public CKeyDevice {
public:
    bool Update() override {
        std::uint8_t* keys = Flip();
        // Cleared first so that keys dropped from the set read as up.
        std::memset(keys, 0, kKeys);
        for (std::uint32_t k : m_down)
            keys[k] = 0x80;
        SetModifiers(m_modifiers);
        ++m_updates;
        return true;
    }
    // Each key must be below kKeys, since Update uses it as an index.
    void Set(std::set<std::uint32_t> down, std::uint32_t modifiers = 0) {
        m_down = std::move(down);
        m_modifiers = modifiers;
    }
    int Updates() const { return m_updates; }

private:
    std::set<std::uint32_t> m_down;
    std::uint32_t m_modifiers = 0;
    int m_updates = 0;
};
