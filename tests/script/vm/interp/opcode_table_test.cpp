/*
 * Checks the opcode table from both directions: from a family and operation byte to a row, and
 * from a name back to the same row. The tests compare row pointers with the built-in lists, so a
 * lookup that lands on another row fails even if its contents look alike. One test builds its own
 * table with additional rows; the others use the shared one from GetOpcodeTable or the free lookup
 * by code.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "script/vm/interp/opcode_table.h"
#include "script/vm/interp/opcodes.h"

namespace {

// FindOpcodeName returns null for a code without a name, and a string must not be built from null,
// so the fallback name is put in here.
std::u16string NameOf(std::uint16_t code) {
    const char16_t* name = FindOpcodeName(code);
    return name != nullptr ? name : kUnknownOpcodeName;
}

bool IsBaseByte(int b) {
    return (b <= 0x06) || (b >= 0x08 && b <= 0x1C) || (b >= 0x28 && b <= 0x3E) || (b >= 0x48 && b <= 0x57) ||
           (b >= 0x60 && b <= 0x6A) || (b >= 0xE8 && b <= 0xF6) || b == 0xFC;
}

TEST(OpcodeTable, BaseRowsCoverExactlyTheBaseBytes) {
    // The ranges in IsBaseByte add up to the same number: 7 + 21 + 23 + 16 + 11 + 15 + 1 = 94. A
    // new base opcode has to change both.
    EXPECT_EQ(kBaseOpcodeRows.count, 94u);
    const OpcodeTable& table = GetOpcodeTable();
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(table.Find(0, static_cast<std::uint8_t>(b)) != nullptr, IsBaseByte(b)) << b;
}

TEST(OpcodeTable, NamesAreUniqueAndFoundByName) {
    const OpcodeTable& table = GetOpcodeTable();
    std::set<std::u16string> names;
    for (const OpcodeRow* row : table.Rows()) {
        // insert reports false in second when the name is already in the set, which is how a
        // duplicate shows.
        EXPECT_TRUE(names.insert(row->name).second);
        EXPECT_EQ(table.FindByName(row->name), row);
    }
    EXPECT_EQ(table.FindByName(u"OP_NOTHING"), nullptr);
}

// The rows are built from the named constants; two constants of one family
// with the same byte would make the table drop a row without a word.
TEST(OpcodeTable, EveryBuiltInRowIsFoundUnderItsOwnFamily) {
    const OpcodeTable& table = GetOpcodeTable();
    const struct {
        const OpcodeRows* rows;
        std::uint8_t family;
    } lists[] = {
        {&kBaseOpcodeRows, kFamilyBase},       {&kDebugOpcodeRows, kFamilyDebug},
        {&kSubcodeOpcodeRows, kFamilySubcode}, {&kThreadOpcodeRows, kFamilyThread},
        {&kStringOpcodeRows, kFamilyString},   {&kArrayOpcodeRows, kFamilyArray},
        {&kMathOpcodeRows, kFamilyMath},       {&kConstantOpcodeRows, kFamilyConstant},
        {&kTextOpcodeRows, kFamilyText},
    };
    std::size_t total = 0;
    for (const auto& list : lists) {
        total += list.rows->count;
        for (std::size_t i = 0; i < list.rows->count; ++i) {
            const OpcodeRow& row = list.rows->rows[i];
            EXPECT_EQ(row.family, list.family) << i;
            // Comparing addresses proves that this very row won its slot, not another row with the
            // same two bytes.
            EXPECT_EQ(table.Find(row.family, row.operation), &row) << i;
        }
    }
    EXPECT_EQ(table.Rows().size(), total);
    EXPECT_EQ(table.Find(OpcodeCode(kFamilyMath, OPMATH_ABSI))->operation, 0x10);
    EXPECT_EQ(table.Find(kFamilyMath, kMathIntegralPart), nullptr);
    EXPECT_EQ(table.Find(kFamilyMath, kMathFractionalPart), nullptr);
}

TEST(OpcodeTable, NamesOfCodes) {
    // The high byte of a code is the family and the low byte the operation. 0xA0FF and 0xA000 are
    // two codes that share one name, so a name does not identify a single code.
    const struct {
        std::uint16_t code;
        const char16_t* name;
    } cases[] = {
        {0x0007, u"OP_UNKNOWN"},         {0x00FC, u"OP_RETURN"},          {0x00FF, u"OP_UNKNOWN"},
        {0x00ED, u"OP_JUMP_FILE"},       {0x0048, u"OP_CALC_ADD"},        {0x006A, u"OP_COMP_GETFLAGS"},
        {0xA0FF, u"OPDEBUG_BRAKEPOINT"}, {0xA000, u"OPDEBUG_BRAKEPOINT"}, {0xA010, u"OPDEBUG_DEBUGMSG"},
        {0xA012, u"OPDEBUG_SETLINENUM"}, {0xA710, u"OPTEXT_BEGIN"},       {0xA721, u"OPTEXT_SETCHARACTER"},
        {0xA730, u"OP_UNKNOWN"},         {0xB010, u"OP_UNKNOWN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameOf(c.code), c.name) << std::hex << c.code;
}

TEST(OpcodeTable, ExtraRowsAddFamiliesButCannotRename) {
    static constexpr OpcodeRow extra[] = {
        {0xB0, 0x10, u"OPSCENE_TEST", {}},
        {0x00, 0x00, u"OP_RENAMED", {}},
    };
    // The second row collides with the built-in row for 0x0000. The built-in row stays and the
    // newcomer is dropped whole, so its name cannot be found either.
    const OpcodeTable table({OpcodeRows{extra, 2}});
    ASSERT_NE(table.Find(0xB010), nullptr);
    EXPECT_EQ(std::u16string(table.Find(0xB010)->name), u"OPSCENE_TEST");
    EXPECT_EQ(std::u16string(table.Find(0x0000)->name), u"OP_END");
    EXPECT_EQ(table.FindByName(u"OP_RENAMED"), nullptr);
}

} // namespace
