// The default key map and the "VirtualKey" section of the key settings file.

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "core/text/wide_string.h"
#include "files/file/disk_file.h"
#include "files/ini/multi_value_ini_document.h"
#include "input/keys/virtual_keyboard.h"

namespace {

// A row of the name tables below. Lookup compares names exactly, so case counts: "ok" is not an
// action.
struct NamedCode {
    const char16_t* name;
    std::uint32_t code;
};

// Actions 8 and 13 to 19 get default keys in kDefaults but have no name here.
constexpr NamedCode kActions[] = {
    {u"OK", 1},         {u"Cancel", 2},       {u"Up", 3},          {u"Down", 4},
    {u"Left", 5},       {u"Right", 6},        {u"SkipSys", 7},     {u"TabNext", 9},
    {u"TabPrev", 10},   {u"PageUp", 11},      {u"PageDown", 12},   {u"SaveMode", 20},
    {u"LoadMode", 21},  {u"Config", 22},      {u"RMenu", 23},      {u"MMenu", 24},
    {u"ResSelect", 25}, {u"IntKey", 26},      {u"LogMode", 27},    {u"ToTitle", 28},
    {u"Exit", 29},      {u"CloseBar", 30},    {u"SkipMode", 31},   {u"AutoMode", 32},
    {u"QuickSave", 33}, {u"QuickLoad", 34},   {u"SkipText", 35},   {u"SkipToSelect", 36},
    {u"SkipScene", 37}, {u"VoiceReplay", 38}, {u"BackSelect", 39},
};

enum class DeviceKind { Keyboard, Mouse, Joypad };

// The device number is an index into the keyboard's device list, so AddDevice must be called in
// the matching order: keyboard 0, mouse 1, injected keys 2, pads 3 and 4. No prefix leads to
// device 2, so a settings file cannot bind it. The kind picks the parser for the text after the
// prefix.
struct Prefix {
    const char16_t* text;
    std::uint32_t device;
    DeviceKind kind;
};

// Tried in this order; the second pad's short prefix has no underscore.
constexpr Prefix kPrefixes[] = {
    {u"K_", 0, DeviceKind::Keyboard},     {u"M_", 1, DeviceKind::Mouse},        {u"J1_", 3, DeviceKind::Joypad},
    {u"J2", 4, DeviceKind::Joypad},       {u"KEY_", 0, DeviceKind::Keyboard},   {u"MOUSE_", 1, DeviceKind::Mouse},
    {u"JOYPAD1_", 3, DeviceKind::Joypad}, {u"JOYPAD2_", 4, DeviceKind::Joypad},
};

// Codes without modifier bits; KeyboardCode adds those for Ctrl, Shift and Alt. Single letters and
// digits are not listed because KeyboardCode takes them from the two arrays below.
constexpr NamedCode kKeyNames[] = {
    {u"ESC", 0x01},    {u"BS", 0x0E},    {u"INS", 0xD2},   {u"DEL", 0xD3},   {u"HOME", 0xC7},  {u"END", 0xCF},
    {u"PAGEUP", 0xC9}, {u"LSFT", 0x2A},  {u"RSFT", 0x36},  {u"LCTRL", 0x1D}, {u"RCTRL", 0x9D}, {u"LALT", 0x38},
    {u"RALT", 0xB8},   {u"SPACE", 0x39}, {u"ENTER", 0x1C}, {u"TAB", 0x0F},   {u"LEFT", 0xCB},  {u"UP", 0xC8},
    {u"RIGHT", 0xCD},  {u"DOWN", 0xD0},  {u"F1", 0x3B},    {u"F2", 0x3C},    {u"F3", 0x3D},    {u"F4", 0x3E},
    {u"F5", 0x3F},     {u"F6", 0x40},    {u"F7", 0x41},    {u"F8", 0x42},    {u"F9", 0x43},    {u"F10", 0x44},
    {u"F11", 0x57},    {u"F12", 0x58},   {u"NUM1", 0x4F},  {u"NUM2", 0x50},  {u"NUM3", 0x51},  {u"NUM4", 0x4B},
    {u"NUM5", 0x4C},   {u"NUM6", 0x4D},  {u"NUM7", 0x47},  {u"NUM8", 0x48},  {u"NUM9", 0x49},  {u"NUM0", 0x52},
    {u"NUM+", 0x4E},   {u"NUM-", 0x4A},  {u"NUM*", 0x37},  {u"NUM/", 0xB5},  {u"NUM.", 0x53},
};

// Scan codes of A to Z and of 0 to 9.
constexpr std::uint8_t kLetterCodes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
// Indexed by the digit itself, so 0 comes first although its code follows that of 9.
constexpr std::uint8_t kDigitCodes[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

// These must agree with the key numbers CMouseKeyDevice::Update fills: RBUTTON is 2 because the
// right button is key 2 there, WHEELUP is 16 because an upward turn is key 16.
constexpr NamedCode kMouseNames[] = {
    {u"RBUTTON", 2},  {u"MBUTTON", 3},    {u"XBUTTON1", 4}, {u"XBUTTON2", 5},
    {u"WHEELUP", 16}, {u"WHEELDOWN", 17}, {u"MOVE", 24},
};

// Directions start at 0x80, clear of the numbered buttons, which JoypadCode places at 0 to 63.
constexpr NamedCode kJoypadNames[] = {
    {u"LEFT", 0x80}, {u"RIGHT", 0x81}, {u"UP", 0x82}, {u"DOWN", 0x83}, {u"FRONT", 0x84}, {u"BACK", 0x85},
};

// The code has the layout of KeyMapping: the key in the low byte, the required modifiers in bits
// 8-15.
struct DefaultMapping {
    std::uint32_t action;
    std::uint32_t device;
    std::uint32_t code;
};

// The merge wants the modifiers to match exactly, so Tab alone (0x0F) gives action 9 and Shift+Tab
// (0x40F) gives 10, not both.
constexpr DefaultMapping kDefaults[] = {
    {1, 0, 0x1C},   {1, 0, 0x9C},  {2, 0, 0x01},  {3, 0, 0xC8},  {4, 0, 0xD0},  {5, 0, 0xCB},
    {6, 0, 0xCD},   {7, 0, 0x11D}, {7, 0, 0x19D}, {8, 0, 0x42A}, {8, 0, 0x436}, {9, 0, 0x0F},
    {10, 0, 0x40F}, {11, 0, 0xC9}, {12, 0, 0xD1}, {13, 1, 1},    {14, 1, 3},    {15, 1, 2},
    {16, 1, 16},    {17, 1, 17},   {18, 1, 4},    {19, 1, 5},
};

// Keys 0 to 39 of device 2 stand for the action of the same number; 39, BackSelect, is the highest
// named action.
constexpr std::uint32_t kInjectedDefaults = 40;

bool IsLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Leaves the code untouched when nothing matches, so callers go by the result.
bool Lookup(const NamedCode* table, std::size_t count, const std::u16string& name, std::uint32_t& code) {
    for (std::size_t i = 0; i < count; ++i) {
        if (name == table[i].name) {
            code = table[i].code;
            return true;
        }
    }
    return false;
}

// Takes the length from the array type, so a new table row needs no count changed.
template <std::size_t N> bool Lookup(const NamedCode (&table)[N], const std::u16string& name, std::uint32_t& code) {
    return Lookup(table, N, name, code);
}

// Names in the table win over the USER form. USER5 gives 53 and USER207 gives 255, the last key a
// device holds; USER208 would be 256 and is refused.
bool ActionOf(const std::u16string& name, std::uint32_t& action) {
    if (name.empty() || !IsLetter(name[0]))
        return false;
    if (Lookup(kActions, name, action))
        return true;
    // A name shorter than four characters simply compares unequal here. Past this test the name
    // has at least four, so the pointer four characters on stays inside the string.
    if (name.compare(0, 4, u"USER") != 0)
        return false;
    // In 64 bits: a large number must fall outside the range, not wrap into it.
    const std::int64_t n = std::int64_t{48} + ParseInt32Decimal(name.c_str() + 4);
    if (n < 0 || n > 255)
        return false;
    action = static_cast<std::uint32_t>(n);
    return true;
}

// Letters are taken in either case: a and A both give 0x1E. The modifier bits are needed because
// the merge compares modifiers for equality: RCTRL is 0x9D and becomes 0x19D, and without the
// 0x100 its mapping would fail while the key itself reports Ctrl.
bool KeyboardCode(const std::u16string& name, std::uint32_t& code) {
    if (name.size() == 1) {
        const char16_t c = name[0];
        if (c >= u'A' && c <= u'Z')
            code = kLetterCodes[c - u'A'];
        else if (c >= u'a' && c <= u'z')
            code = kLetterCodes[c - u'a'];
        else if (c >= u'0' && c <= u'9')
            code = kDigitCodes[c - u'0'];
        else
            return false;
    } else if (!Lookup(kKeyNames, name, code)) {
        return false;
    }
    // A modifier key reports its own modifier while it is down.
    if (code == 0x1D || code == 0x9D)
        code |= 0x100;
    else if (code == 0x2A || code == 0x36)
        code |= 0x400;
    else if (code == 0x38 || code == 0xB8)
        code |= 0x200;
    return true;
}

// A leading letter means a direction name; anything else is read as a button number counted from
// 1, so J1_1 gives code 0 and J1_64 gives 63.
bool JoypadCode(const std::u16string& name, std::uint32_t& code) {
    if (!name.empty() && IsLetter(name[0]))
        return Lookup(kJoypadNames, name, code);
    const std::int64_t n = ParseInt32Decimal(name.c_str());
    if (n < 1 || n > 64)
        return false;
    code = static_cast<std::uint32_t>(n - 1);
    return true;
}

} // namespace

// Null is tested first because ActionOf's string is built from the pointer. Actions lie between 0
// and 255, which leaves -1 free to mean failure.
std::int32_t ParseVirtualKeyName(const char16_t* name) {
    std::uint32_t action = 0;
    if (name == nullptr || !ActionOf(name, action))
        return -1;
    return static_cast<std::int32_t>(action);
}

// Appends to the map without clearing it. AddKeyMapping takes the same lock again, so the lock
// must let its owner re-enter.
bool CVirtualKeyboard::SetDefaultKeyMap() {
    CScopedLock guard(m_keyMapLock);
    for (const DefaultMapping& m : kDefaults)
        AddKeyMapping(m.action, m.device, m.code);
    for (std::uint32_t k = 0; k < kInjectedDefaults; ++k)
        AddKeyMapping(k, 2, k);
    return true;
}

// Appends to what the map already holds. The file is parsed before this method takes the lock, and
// an unknown key or value is skipped while the rest still loads.
bool CVirtualKeyboard::LoadKeyMap(IFile* file) {
    if (file == nullptr || !file->IsOpen())
        return false;
    CMultiValueIniDocument document;
    if (document.LoadFromFile(file) == 0)
        return true;
    std::vector<std::u16string> keys;
    if (document.GetKeyNames(u"VirtualKey", keys) == 0)
        return true;
    CScopedLock guard(m_keyMapLock);
    std::list<std::u16string> values;
    for (const std::u16string& key : keys) {
        std::uint32_t action = 0;
        if (!ActionOf(key, action))
            continue;
        document.GetValueList(u"VirtualKey", key.c_str(), values);
        // Several values for one key become separate mappings, and the merge sets the action if
        // one of them is down.
        for (const std::u16string& value : values) {
            if (value.empty() || !IsLetter(value[0]))
                continue;
            const Prefix* prefix = nullptr;
            // No prefix in the table is the beginning of another, so at most one can match.
            for (const Prefix& p : kPrefixes) {
                if (value.compare(0, std::char_traits<char16_t>::length(p.text), p.text) == 0) {
                    prefix = &p;
                    break;
                }
            }
            if (prefix == nullptr)
                continue;
            // KEY_LSFT leaves LSFT, which becomes 0x2A and then 0x42A on device 0; J23 leaves 3,
            // which becomes code 2 on device 4.
            const std::u16string rest = value.substr(std::char_traits<char16_t>::length(prefix->text));
            std::uint32_t code = 0;
            bool found = false;
            switch (prefix->kind) {
            case DeviceKind::Keyboard:
                found = KeyboardCode(rest, code);
                break;
            case DeviceKind::Mouse:
                found = Lookup(kMouseNames, rest, code);
                break;
            case DeviceKind::Joypad:
                found = JoypadCode(rest, code);
                break;
            }
            if (found)
                AddKeyMapping(action, prefix->device, code);
        }
    }
    return true;
}
