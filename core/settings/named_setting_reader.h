#pragma once
// A setting read by its key name, as text. Layers below the application read
// its setting sets and user settings through this, so that they need not
// know the sets' item numbers or types.

#include <string>

class INamedSettingReader {
public:
    virtual ~INamedSettingReader() = default;
    // The value as a settings file writes it: texts as they are, integers in
    // decimal, bools as 0 or 1. False when there is no such setting or it
    // holds no value; text is then left alone.
    virtual bool GetSettingText(const char16_t* name, std::u16string& text) = 0;
};
