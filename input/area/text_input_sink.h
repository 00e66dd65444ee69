#pragma once
// What receives typed input: the input-method window hands characters,
// finished strings, compositions and editing keys to one sink at a time.

#include <cstdint>

class ITextInputSink {
public:
    virtual ~ITextInputSink() = default;
    virtual bool OnChar(char16_t character) = 0;
    virtual bool OnString(const char16_t* text) = 0;
    // Text and attributes (one byte per character) may be null. True: the
    // sink shows the composition itself.
    virtual bool OnComposition(const char16_t* text, const std::uint8_t* attributes) = 0;
    virtual bool SetActive(bool flag) = 0;
    virtual bool OnCaretTimer() = 0;
    virtual bool OnReturn() = 0;
    virtual bool OnBackspace() = 0;
    virtual bool OnDelete() = 0;
    virtual bool OnHome() = 0;
    virtual bool OnEnd() = 0;
    virtual bool OnUp() = 0;
    virtual bool OnDown() = 0;
    virtual bool OnRight() = 0;
    virtual bool OnLeft() = 0;
};

// Ignores everything; the input-method window's target while no field is.
class CNullTextInputSink : public ITextInputSink {
public:
    bool OnChar(char16_t) override { return false; }
    bool OnString(const char16_t*) override { return false; }
    bool OnComposition(const char16_t*, const std::uint8_t*) override { return false; }
    bool SetActive(bool) override { return false; }
    bool OnCaretTimer() override { return false; }
    bool OnReturn() override { return false; }
    bool OnBackspace() override { return false; }
    bool OnDelete() override { return false; }
    bool OnHome() override { return false; }
    bool OnEnd() override { return false; }
    bool OnUp() override { return false; }
    bool OnDown() override { return false; }
    bool OnRight() override { return false; }
    bool OnLeft() override { return false; }
};
