#pragma once
// Key devices: 256 keys held for this frame and the previous one, so pushed,
// released and held can be asked of any key. Every source of key-like input
// is one; the virtual keyboard merges them into game actions.

#include <cstdint>

class CKeyDevice {
public:
    static constexpr std::uint32_t kKeys = 256;
    static constexpr std::uint32_t kCtrl = 1;
    static constexpr std::uint32_t kAlt = 2;
    static constexpr std::uint32_t kShift = 4;

    CKeyDevice() = default;
    CKeyDevice(const CKeyDevice&) = delete;
    CKeyDevice& operator=(const CKeyDevice&) = delete;
    virtual ~CKeyDevice() = default;

    // Flips the buffer index and fills the new current array.
    virtual bool Update() = 0;
    virtual bool IsAnyKeyPush();
    virtual bool IsAnyKeyPushUp();
    virtual bool IsKeyPress(std::uint32_t key);
    virtual bool IsKeyPush(std::uint32_t key);
    virtual bool IsKeyPushUp(std::uint32_t key);
    virtual bool Clear();
    virtual const std::uint8_t* GetKeyBuffer();
    virtual std::uint32_t GetModifiers();

protected:
    // Clamped to 256.
    void SetKeyCount(std::uint32_t count) { m_keyCount = count > kKeys ? kKeys : count; }
    std::uint32_t KeyCount() const { return m_keyCount; }
    // Makes the other array current and answers it.
    std::uint8_t* Flip() {
        m_bufferIndex ^= 1;
        return m_keys[m_bufferIndex];
    }
    std::uint8_t* Current() { return m_keys[m_bufferIndex]; }
    const std::uint8_t* Previous() const { return m_keys[m_bufferIndex ^ 1]; }
    void SetModifiers(std::uint32_t modifiers) { m_modifiers = modifiers; }

private:
    std::uint64_t m_bufferIndex = 0;
    std::uint32_t m_keyCount = kKeys;
    std::uint32_t m_modifiers = 0;
    std::uint8_t m_keys[2][kKeys] = {};
};

// Base of the game-controller devices.
class CJoypadDevice : public CKeyDevice {
public:
    virtual std::uint32_t GetKeyCount() = 0;
    virtual bool HasForceFeedback() = 0;
    // Stops and releases the force-feedback effect, if any.
    virtual bool StopEffect() = 0;
};

// Takes the controller's place when none is attached: its keys stay up.
class CNullJoypad : public CJoypadDevice {
public:
    bool Update() override { return false; }
    std::uint32_t GetKeyCount() override { return 0; }
    bool HasForceFeedback() override { return false; }
    bool StopEffect() override { return false; }
};

// Keys pushed by code: a key written as 1 is down for the one frame of the
// next update; one carrying 0x80 stays down until cleared.
class CInjectedKeyDevice : public CKeyDevice {
public:
    explicit CInjectedKeyDevice(std::uint32_t keyCount = kKeys) { SetKeyCount(keyCount); }

    bool Update() override;
    bool Clear() override;

    void PushKey(std::uint32_t key);

private:
    std::uint8_t m_pending[kKeys] = {};
};
