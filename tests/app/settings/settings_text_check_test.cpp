// What the look at a settings file finds: nothing in good texts of every
// encoding, and the reason in random bytes, zeros, an endless line and text
// without a section.
#include "app/settings/settings_text_check.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// One row of the table below. The bytes are a std::string because several rows hold NUL bytes,
// which a plain character pointer could not carry with their length.
struct TextCheckCase {
    const char* name;
    std::string bytes;
    const char16_t* found; // a phrase of the problem, or null for none
};

// The standard fixes the sequence mt19937 gives for a seed, so a failing random row fails again
// with the same bytes. Each character keeps the low eight bits of one draw.
std::string RandomSettingsBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

TEST(SettingsTextCheck, NamesWhatTheReaderWouldPassOverInSilence) {
    // Both parts are built with explicit lengths, since a NUL would end the text early: eight
    // characters of two bytes make 16.
    const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("[\0A\0]\0\r\0\n\0k\0=\0v\0", 16);
    // Offsets count from the first byte, the mark included: after the three mark bytes, "[A]", the
    // line break and "k=", the 0xFF stands at 9. The line limit counts the key too: "k=" and 1022
    // letters make the allowed 1024, one more letter is refused.
    const std::vector<TextCheckCase> cases = {
        {"a settings text", "[Graphics]\r\nDrawFPS=30\r\n", nullptr},
        {"empty", "", nullptr},
        {"comments only", "// nothing set\r\n; still nothing\r\n# none\r\n\r\n", nullptr},
        {"UTF-16 with its mark", utf16, nullptr},
        {"UTF-8 with its mark", "\xEF\xBB\xBF[A]\nname=\xE5\x90\x8D\n", nullptr},
        {"Shift_JIS", "[A]\r\nname=\x96\xBC\r\n", nullptr},
        {"zeros padding the end", std::string("[A]\nk=v\n") + std::string(100, '\0'), nullptr},
        {"a line of 1024 characters", "[A]\nk=" + std::string(1022, 'v') + "\n", nullptr},
        {"zeros", std::string(1024, '\0'), u"NUL byte at offset 0 (line 1)"},
        {"a NUL inside", std::string("[A]\nk=v\0w=x\n", 13), u"NUL byte at offset 7 (line 2)"},
        {"random bytes", RandomSettingsBytes(4096, 1), u"offset"},
        {"more random bytes", RandomSettingsBytes(4096, 2), u"offset"},
        {"one line of a megabyte", std::string(1 << 20, 'a'), u"longer than 1024 characters (line 1)"},
        {"a long line later", "[A]\nk=" + std::string(1023, 'v') + "\n", u"(line 2)"},
        {"no section", "DrawFPS=30\r\nkey=value\r\n", u"no [section] line"},
        {"a byte no UTF-8 text starts with", "\xEF\xBB\xBF[A]\nk=\xFF\n", u"no text at offset 9"},
    };
    for (const TextCheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string problem =
            FindSettingsTextProblem(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        if (c.found == nullptr)
            EXPECT_TRUE(problem.empty()) << std::string(problem.begin(), problem.end());
        else
            EXPECT_NE(problem.find(c.found), std::u16string::npos) << std::string(problem.begin(), problem.end());
    }
}

} // namespace
