/*
 * Settings travel here between text and typed byte buffers. ParseSettingValue picks the text or
 * the row's default by type, converts it, and stores the number, words or characters low byte
 * first through the small buffer builders. FormatSettingValue goes the other way, checking the
 * buffer's length before it decodes with the same byte order. The two must agree on the layout of
 * each type, so a change to one encoding has to be made on both sides.
 */
#include "app/settings/setting_value.h"

#include <cstdint>
#include <cstring>

#include "app/display/resolution_name.h"
#include "core/text/format.h"
#include "core/text/wide_string.h"

namespace {

// Both capacities count the terminator, which is why Cut stops one character short of them.
constexpr std::size_t kTextCapacity = 256;
constexpr std::size_t kRealTextCapacity = 64;

// The text must not be null. The copy ends at the terminator or after capacity - 1 characters, so
// a capacity of 256 gives at most 255.
std::u16string Cut(const char16_t* text, std::size_t capacity) {
    std::u16string s;
    for (std::size_t i = 0; text[i] != 0 && i + 1 < capacity; ++i)
        s.push_back(text[i]);
    return s;
}

// The zero fill matters to TextBuffer, which writes its characters and leaves the last two bytes
// as the terminator.
SettingValue NewBuffer(std::size_t size) {
    SettingValue buffer;
    buffer.Allocate(static_cast<std::int64_t>(size));
    std::memset(buffer.GetPointer(), 0, size);
    return buffer;
}

// Shifting instead of copying memory makes the order independent of the machine: 0x1234 with two
// bytes is stored as 34 12. The count must not pass 8, as a shift by 64 is undefined.
void PutLe(unsigned char* p, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t GetLe(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

// Each character takes two bytes and one more pair is kept for the end, so "ab" gives the six
// bytes 61 00 62 00 00 00.
SettingValue TextBuffer(const std::u16string& text) {
    SettingValue buffer = NewBuffer((text.size() + 1) * 2);
    for (std::size_t i = 0; i < text.size(); ++i)
        PutLe(buffer.GetPointer() + 2 * i, text[i], 2);
    return buffer;
}

// Keeps the low bytes of v and drops the rest. Bool and color values use four bytes, integers and
// the bits of a real use eight.
SettingValue NumberBuffer(std::uint64_t v, int bytes) {
    SettingValue buffer = NewBuffer(static_cast<std::size_t>(bytes));
    PutLe(buffer.GetPointer(), v, bytes);
    return buffer;
}

// Negative words keep their two's complement bits, so -1 is stored as FF FF FF FF and comes back
// as -1 when read as a signed 32-bit number.
SettingValue WordsBuffer(const std::int32_t* words, int n) {
    SettingValue buffer = NewBuffer(static_cast<std::size_t>(n) * 4);
    for (int i = 0; i < n; ++i)
        PutLe(buffer.GetPointer() + 4 * i, static_cast<std::uint32_t>(words[i]), 4);
    return buffer;
}

// The first three fields are numbers and go in low byte first, while Data4 is already a byte array
// and is copied in its own order.
SettingValue GuidBuffer(const GUID& guid) {
    SettingValue buffer = NewBuffer(16);
    unsigned char* p = buffer.GetPointer();
    PutLe(p, guid.Data1, 4);
    PutLe(p + 4, guid.Data2, 2);
    PutLe(p + 6, guid.Data3, 2);
    std::memcpy(p + 8, guid.Data4, 8);
    return buffer;
}

char16_t FoldAsciiCase(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualsIgnoringAsciiCase(const std::u16string& a, const char16_t* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i)
        if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i]))
            return false;
    // Both texts must end together, so neither "tru" nor "true1" matches "true".
    return i == a.size() && b[i] == 0;
}

// "true"/"false" in any ASCII case, else exactly "1"/"0"; any other text
// keeps the value.
void ApplyBoolText(const char16_t* text, std::uint32_t& value) {
    if (text == nullptr)
        return;
    const std::u16string t = Cut(text, kTextCapacity);
    if (EqualsIgnoringAsciiCase(t, u"true"))
        value = 1;
    else if (EqualsIgnoringAsciiCase(t, u"false"))
        value = 0;
    else if (t == u"1")
        value = 1;
    else if (t == u"0")
        value = 0;
}

// Decimal items split at a comma, space, tab or line feed, each separator
// ending one item; false when the text ends before the last item begins.
bool ReadList(const std::u16string& text, std::int32_t* items, int n) {
    // Items past the n wanted are ignored: "1,2,3" read with n = 2 gives 1 and 2 and succeeds. On
    // failure the items read so far stay written, so a caller must not use the array after false.
    const char16_t* p = text.c_str();
    for (int i = 0; i < n; ++i) {
        if (p == nullptr)
            return false;
        char16_t item[kTextCapacity];
        p = ExtractListItem(p, item, kTextCapacity);
        items[i] = ParseInt32Decimal(item);
    }
    return true;
}

// A path row prefers the override text, then its own text, then the default; a string row ignores
// the override.
bool ParseText(SettingValue& value, const SettingDef& row, SettingType type, const char16_t* text,
               const char16_t* overrideText) {
    const char16_t* chosen = text;
    if (type == SettingType::Path && overrideText != nullptr)
        chosen = overrideText;
    const char16_t* fallback = row.defaultValue.text;
    if (chosen == nullptr) {
        if (fallback == nullptr)
            return false;
        chosen = fallback;
    }
    const std::u16string t = Cut(chosen, kTextCapacity);
    // An empty text is refused only when the row has no default. With a default, an empty text
    // counts as a deliberate value and gives a buffer holding just the terminator, not the
    // default.
    if (fallback == nullptr && t.empty())
        return false;
    value = TextBuffer(t);
    return true;
}

} // namespace

std::u16string SettingOverrideKey(const char16_t* name) {
    return std::u16string(name) + u"64bit";
}

// The type argument chooses the encoding, not row.type. Passing null for both texts asks for the
// row's default, which is how user settings get their initial values. Each case assigns value as
// its last step before returning true, so a failure on the way leaves the caller's old buffer in
// place.
bool ParseSettingValue(SettingValue& value, const SettingDef& row, SettingType type, const char16_t* text,
                       const char16_t* overrideText) {
    switch (type) {
    case SettingType::Section:
        value = TextBuffer(Cut(row.name, sizeof row.name / sizeof row.name[0] + 1));
        return true;
    case SettingType::Empty:
        value = TextBuffer(std::u16string());
        return true;
    case SettingType::Guid: {
        GUID guid{};
        // A missing text and one that TextToGuid turns down with 0 are treated alike: the row's
        // default is used, and the row fails if it has none.
        if (text != nullptr && TextToGuid(&guid, Cut(text, kTextCapacity).c_str()) != 0) {
            value = GuidBuffer(guid);
            return true;
        }
        if (row.defaultValue.guid == nullptr)
            return false;
        value = GuidBuffer(*row.defaultValue.guid);
        return true;
    }
    case SettingType::Bool:
    case SettingType::Bool64: {
        // The value starts at the default and is changed by texts ApplyBoolText recognizes. For a
        // bool-64 row the override comes second and so wins: text "false" with override "1" gives
        // 1, while an override of "maybe" leaves 0.
        auto v = static_cast<std::uint32_t>(row.defaultValue.number);
        ApplyBoolText(text, v);
        if (type == SettingType::Bool64)
            ApplyBoolText(overrideText, v);
        value = NumberBuffer(v, 4);
        return true;
    }
    case SettingType::Integer: {
        // A number out of range is replaced by the default, not moved to the nearest bound: with 1
        // to 100 and a default of 50, "500" becomes 50.
        std::int64_t v = text != nullptr ? ParseInt64(Cut(text, kTextCapacity).c_str()) : row.defaultValue.number;
        // Only a range with both bounds set is checked here, so 0..N is not.
        if (row.minimum != 0 && row.maximum != 0 && (v < row.minimum || v > row.maximum))
            v = row.defaultValue.number;
        value = NumberBuffer(static_cast<std::uint64_t>(v), 8);
        return true;
    }
    case SettingType::Real: {
        double v = 0;
        if (text != nullptr)
            v = ParseDouble(Cut(text, kRealTextCapacity).c_str());
        else if (row.defaultValue.real != nullptr)
            v = *row.defaultValue.real;
        else
            return false;
        // The bits of the double are copied unchanged into an integer, so 1.0 becomes
        // 0x3FF0000000000000 and no precision is lost on the way to the buffer.
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        value = NumberBuffer(bits, 8);
        return true;
    }
    case SettingType::Point: {
        // The default packs two 32-bit numbers into one: the low half is the first, the high half
        // the second. 0x0000001E00000014 therefore means 20,30.
        const auto d = static_cast<std::uint64_t>(row.defaultValue.number);
        std::int32_t xy[2] = {static_cast<std::int32_t>(d & 0xFFFFFFFFu), static_cast<std::int32_t>(d >> 32)};
        if (text != nullptr && !ReadList(Cut(text, kTextCapacity), xy, 2))
            return false;
        value = WordsBuffer(xy, 2);
        return true;
    }
    case SettingType::Rect: {
        // There is no default for this type, so a missing key fails and leaves the caller to
        // decide what to store.
        std::int32_t r[4] = {};
        if (text == nullptr || !ReadList(Cut(text, kTextCapacity), r, 4))
            return false;
        value = WordsBuffer(r, 4);
        return true;
    }
    case SettingType::Resolution: {
        const char16_t* chosen = text != nullptr ? text : row.defaultValue.text;
        if (chosen == nullptr)
            return false;
        const std::u16string t = Cut(chosen, kTextCapacity);
        std::int32_t size[2] = {};
        // The comma alone decides how the text is read. "1280,720" is split as a list, but "1280
        // 720" has no comma and is looked up as a name, although ReadList would accept the space.
        if (t.find(u',') != std::u16string::npos) {
            if (!ReadList(t, size, 2))
                return false;
        } else {
            std::uint32_t w = 0, h = 0;
            if (!FindResolutionByName(t.c_str(), &w, &h))
                return false;
            size[0] = static_cast<std::int32_t>(w);
            size[1] = static_cast<std::int32_t>(h);
        }
        value = WordsBuffer(size, 2);
        return true;
    }
    case SettingType::Color: {
        auto v = static_cast<std::uint32_t>(row.defaultValue.number);
        if (text != nullptr) {
            const std::u16string t = Cut(text, kTextCapacity);
            if (!t.empty() && t[0] == u'#') {
                v = static_cast<std::uint32_t>(ParseInt32Hex(t.c_str() + 1));
            } else {
                std::int32_t argb[4];
                if (!ReadList(t, argb, 4))
                    return false;
                // The first number lands in the top byte, so 255,16,32,48 gives 0xFF102030. The
                // masks keep a large item from spilling into its neighbours: 256 counts as 0.
                v = (static_cast<std::uint32_t>(argb[0]) & 0xFF) << 24 |
                    (static_cast<std::uint32_t>(argb[1]) & 0xFF) << 16 |
                    (static_cast<std::uint32_t>(argb[2]) & 0xFF) << 8 | (static_cast<std::uint32_t>(argb[3]) & 0xFF);
            }
        }
        value = NumberBuffer(v, 4);
        return true;
    }
    case SettingType::String:
    case SettingType::Path:
        return ParseText(value, row, type, text, overrideText);
    }
    return false;
}

bool FormatSettingValue(std::u16string& text, const SettingDef& row, const SettingValue& value) {
    text.clear();
    if (value.IsEmpty())
        return false;
    const unsigned char* p = &value.At(0);
    // The buffer's index moves the start of the usable bytes, so the length tests below must count
    // from there and not from the beginning of the allocation.
    const auto size = static_cast<std::size_t>(value.GetCount() - value.GetIndex());
    auto word = [p](int i) { return static_cast<std::int32_t>(GetLe(p + 4 * i, 4)); };
    switch (row.type) {
    case SettingType::Section:
        text = Cut(row.name, sizeof row.name / sizeof row.name[0] + 1);
        return true;
    // The empty text counts as written here, unlike the empty text that comes with false.
    case SettingType::Empty:
        return true;
    case SettingType::Guid: {
        if (size < 16)
            return false;
        GUID guid{};
        guid.Data1 = static_cast<std::uint32_t>(GetLe(p, 4));
        guid.Data2 = static_cast<std::uint16_t>(GetLe(p + 4, 2));
        guid.Data3 = static_cast<std::uint16_t>(GetLe(p + 6, 2));
        std::memcpy(guid.Data4, p + 8, 8);
        const GUID zero{};
        if (std::memcmp(&guid, &zero, sizeof guid) == 0)
            return false;
        char16_t buffer[37];
        GuidToText(buffer, &guid);
        text = buffer;
        return true;
    }
    case SettingType::Bool: {
        if (size < 4)
            return false;
        const auto v = static_cast<std::uint32_t>(GetLe(p, 4));
        // A false value must still be written when the default is true, since reading a missing
        // key would bring back true.
        if (v == 0 && static_cast<std::uint32_t>(row.defaultValue.number) == 0)
            return false;
        text = v != 0 ? u"true" : u"false";
        return true;
    }
    case SettingType::Integer:
        if (size < 8)
            return false;
        text = Format(u"%I64d", static_cast<std::int64_t>(GetLe(p, 8)));
        return true;
    case SettingType::Real: {
        if (size < 8)
            return false;
        const std::uint64_t bits = GetLe(p, 8);
        double v = 0;
        std::memcpy(&v, &bits, sizeof v);
        char16_t buffer[kRealTextCapacity];
        DoubleToText(v, buffer, kRealTextCapacity);
        text = buffer;
        return true;
    }
    case SettingType::Point:
        if (size < 8)
            return false;
        // The words are signed and joined by commas, which ReadList splits again when the text is
        // read back.
        text = Format(u"%d,%d", word(0), word(1));
        return true;
    case SettingType::Rect:
        if (size < 16)
            return false;
        text = Format(u"%d,%d,%d,%d", word(0), word(1), word(2), word(3));
        return true;
    case SettingType::Resolution: {
        if (size < 8)
            return false;
        // A size found in the table is written by its name, another one as two numbers. The parser
        // takes both forms, telling them apart by the comma.
        const ResolutionName* entry = nullptr;
        if (FindResolutionBySize(&entry, static_cast<std::uint32_t>(word(0)), static_cast<std::uint32_t>(word(1))))
            text = entry->name;
        else
            text = Format(u"%d,%d", word(0), word(1));
        return true;
    }
    case SettingType::Color: {
        if (size < 4)
            return false;
        const auto v = static_cast<std::uint32_t>(GetLe(p, 4));
        // Two padded digits per byte keep the text at eight digits, so 0x01020304 is written as
        // #01020304 and no leading zero is lost.
        text = Format(u"#%02x%02x%02x%02x", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
        return true;
    }
    case SettingType::String:
        // Up to the terminator, or the buffer's end when it has none.
        for (std::size_t i = 0; i + 1 < size; i += 2) {
            // The loop needs a full pair of bytes, so an odd last byte is left out.
            const auto c = static_cast<char16_t>(GetLe(p + i, 2));
            if (c == 0)
                break;
            text.push_back(c);
        }
        return true;
    case SettingType::Bool64:
    case SettingType::Path:
        return false;
    }
    return false;
}
