// The method word as pcfpack reads it from its command line: a word that is
// not hex, or not one the reader can decode, is refused with the word as it
// was typed.
#include <gtest/gtest.h>

#include <string>

#include "tools/pack/pack_writer.h"

namespace {

TEST(PackMethodWord, AcceptsHexWordsTheReaderDecodesAndRefusesTheRestAsTyped) {
    struct Case {
        const char* typed;
        bool accepted;
        std::uint32_t method;
        const char* why;
    };
    const Case cases[] = {
        {"0", true, 0, ""},
        {"0x13", true, 0x13, ""},
        {"13", true, 0x13, ""},
        {"ZZ", false, 0, "method word \"ZZ\" is not a hex number of at most 8 digits"},
        {"", false, 0, "method word \"\" is not a hex number of at most 8 digits"},
        {"0x", false, 0, "method word \"0x\" is not a hex number of at most 8 digits"},
        {"12g", false, 0, "method word \"12g\" is not a hex number of at most 8 digits"},
        {"123456789", false, 0, "method word \"123456789\" is not a hex number of at most 8 digits"},
        {"-1", false, 0, "method word \"-1\" is not a hex number of at most 8 digits"},
        {"FFFFFFFF", false, 0, "method word \"FFFFFFFF\" sets bits outside 0x03FFFFFF"},
        {"0x0000ffff", false, 0, "method word \"0x0000ffff\" is invalid: both entropy coders are set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::uint32_t method = 0xDEADBEEF;
        std::string why;
        EXPECT_EQ(pack_tool::ParseMethodWord(c.typed, method, why), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(method, c.method);
        } else {
            EXPECT_EQ(why, c.why);
            EXPECT_EQ(method, 0xDEADBEEFu);
        }
    }
}

} // namespace
