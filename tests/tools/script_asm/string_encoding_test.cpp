#include <gtest/gtest.h>

#include "tools/script_asm/script_asm.h"

namespace {

// Strings the 8-bit encodings cannot carry whole fail the line instead of
// being stored cut short at the first such character.
TEST(ScriptAsmStrings, TextWithoutFormInTheEncodingIsRefused) {
    const struct {
        TextEncoding encoding;
        const char* source;
    } cases[] = {
        {TEXT_ENCODING_SHIFT_JIS, "OP_PUSH_STR \"a\xF0\x9F\x98\x80z\""}, // outside the BMP
        {TEXT_ENCODING_SHIFT_JIS, "OP_PUSH_STR \"a\xED\x95\x9Cz\""},     // Hangul, not in code page 932
        {TEXT_ENCODING_SHIFT_JIS, ".string \"a\\u00e9z\""},              // Latin-1 letter, not in code page 932
        {TEXT_ENCODING_SHIFT_JIS, ".string \"a\\0z\""},
        {TEXT_ENCODING_UTF8, "OP_PUSH_STR \"a\\ud800z\""}, // lone surrogate
        {TEXT_ENCODING_UTF8, ".string \"a\\0z\""},
    };
    for (const auto& c : cases) {
        ScriptAsmOptions options;
        options.encoding = c.encoding;
        EXPECT_THROW(AssembleScript(c.source, options), ScriptAsmError) << c.source;
    }
}

TEST(ScriptAsmStrings, TextWithAFormIsStoredWhole) {
    ScriptAsmOptions sjis;
    sjis.encoding = TEXT_ENCODING_SHIFT_JIS;
    // "aあ漢z": the whole text, then the terminator.
    EXPECT_EQ(AssembleScript(".string \"a\xE3\x81\x82\xE6\xBC\xA2z\"", sjis).code,
              (std::vector<std::uint8_t>{'a', 0x82, 0xA0, 0x8A, 0xBF, 'z', 0}));
    ScriptAsmOptions utf8;
    utf8.encoding = TEXT_ENCODING_UTF8;
    EXPECT_EQ(AssembleScript(".string \"a\xF0\x9F\x98\x80z\"", utf8).code,
              (std::vector<std::uint8_t>{'a', 0xF0, 0x9F, 0x98, 0x80, 'z', 0}));
}

} // namespace
