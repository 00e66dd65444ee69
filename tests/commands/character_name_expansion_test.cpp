// "name<n>" in a script's string expansion: the name of character n from
// the scene's character table; anything else is not resolved.

#include "state/character/character_table.h"
#include "tests/commands/support/command_harness.h"

namespace {

using commandtest::CommandHarness;

class NameExpansionTest : public CommandHarness {};

TEST_F(NameExpansionTest, ACharacterNameExpandsInAScript) {
    StartScene("  OP_MOV_SRCVAR sr8, \"said [#{@name3}]\"\n"
               "  OPSTRING_EXPANDSTRING\n"
               "  OP_MOV_REG sr8, sr1\n"
               "  OPDEBUG_DEBUGMSG\n"
               "  OP_END\n");
    // The table belongs to the scene, so the character is added after StartScene; it must be there
    // before Step, when the expansion looks it up.
    ASSERT_EQ(Scene().GetCharacterTable()->Add(3, u"alice", u"Alice"), 1);
    Step();
    EXPECT_TRUE(HasLine(u"said [Alice]")) << DumpLines();
}

TEST_F(NameExpansionTest, OtherNamesAreNotResolved) {
    StartScene("  OP_END\n");
    CCharacterTable& table = *Scene().GetCharacterTable();
    ASSERT_EQ(table.Add(3, u"alice", u"Alice"), 1);
    ASSERT_EQ(table.Add(12, u"bob", u"Bob"), 1);
    struct Case {
        const char16_t* name;
        const char16_t* resolved; // null: not resolved
    };
    // The digits are read as a number, so "name012" finds character 12. "name4" is well formed but
    // has no character. Case, a sign, a space, trailing letters and a missing number are all
    // refused, and so is a number too large for 64 bits, which must not wrap round to some other
    // character.
    for (const Case& c :
         {Case{u"name3", u"Alice"}, Case{u"name12", u"Bob"}, Case{u"name012", u"Bob"}, Case{u"name", nullptr},
          Case{u"name3a", nullptr}, Case{u"Name3", nullptr}, Case{u"nam3", nullptr}, Case{u"name4", nullptr},
          Case{u"name-3", nullptr}, Case{u"name 3", nullptr}, Case{u"x", nullptr}, Case{u"", nullptr},
          Case{u"name99999999999999999999", nullptr}}) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        // Preset so that a refused name can be seen to leave the caller's text untouched.
        std::u16string text = u"kept";
        const bool resolved = Process().ResolveSpecialName(text, c.name);
        EXPECT_EQ(resolved, c.resolved != nullptr);
        EXPECT_EQ(text, c.resolved != nullptr ? c.resolved : u"kept");
    }
}

} // namespace
