/*
 * Checks the exception records: a message of limited length, a code and a sub-code. The message
 * tests compare both the text and the zeros behind it, because a shorter message must leave no
 * trace of a longer one. The rest throws members of the family and looks at which handler catches
 * them and what the record then holds.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/errors/exception.h"

namespace {

std::u16string Repeat(char16_t c, int n) {
    return std::u16string(static_cast<std::size_t>(n), c);
}

// Starts at the terminator's slot, so it also proves that the text ends there. A failed assertion
// leaves just this helper; the calling test goes on.
void ExpectZeroTail(const IException& e, std::size_t from) {
    for (std::size_t i = from; i < IException::kMessageSize; ++i)
        ASSERT_EQ(e.GetMessage()[i], 0) << "slot " << i;
}

// 127 characters fit whole; 128 and 500 are both cut to 127.
TEST(Exception, MessageIsKeptUpTo127Characters) {
    struct Case {
        int length;
        std::size_t kept;
    } cases[] = {{0, 0}, {1, 1}, {127, 127}, {128, 127}, {500, 127}};
    for (const Case& c : cases) {
        const std::u16string text = Repeat(u'a', c.length);
        CException e(text.c_str(), 7);
        EXPECT_EQ(std::u16string(e.GetMessage()), Repeat(u'a', static_cast<int>(c.kept))) << c.length;
        ExpectZeroTail(e, c.kept);
    }
}

TEST(Exception, SetMessageLengths) {
    IException e(u"old message", 1, 2);
    e.SetMessage(u"abcdefghij", 5);
    EXPECT_EQ(std::u16string(e.GetMessage()), u"abcde");
    // "old message" had "essage" in slots 5 to 10, which must be gone now.
    ExpectZeroTail(e, 5);

    const std::u16string longText = Repeat(u'z', 200);
    // A length of -1 takes the text up to its terminator, still within the limit of 127.
    e.SetMessage(longText.c_str(), -1);
    EXPECT_EQ(std::u16string(e.GetMessage()), Repeat(u'z', 127));

    e.SetMessage(u"", -1);
    EXPECT_EQ(e.GetMessage()[0], 0);
    ExpectZeroTail(e, 0);

    // A length past the terminator never reads beyond it.
    e.SetMessage(u"ab", 50);
    EXPECT_EQ(std::u16string(e.GetMessage()), u"ab");
    // Setting the message leaves both codes as the constructor set them.
    EXPECT_EQ(e.GetCode(), 1u);
    EXPECT_EQ(e.GetSubCode(), 2u);
}

// A message cut to its own first characters, or set from a text inside it,
// keeps those characters.
TEST(Exception, SetMessageFromItsOwnText) {
    IException e(u"abcdefghij", 1, 2);
    // The source is the record's own buffer, so clearing that buffer before copying would lose the
    // text.
    e.SetMessage(e.GetMessage(), 5);
    EXPECT_EQ(std::u16string(e.GetMessage()), u"abcde");
    ExpectZeroTail(e, 5);
    // Source and target overlap here: "cde" moves down by two slots.
    e.SetMessage(e.GetMessage() + 2, -1);
    EXPECT_EQ(std::u16string(e.GetMessage()), u"cde");
    ExpectZeroTail(e, 3);
}

TEST(Exception, FamilyRecordsAndCatching) {
    EXPECT_EQ(CException(u"m", 0x8F000101u).GetSubCode(), 0u);
    EXPECT_EQ(std::u16string(smart_ptr_exception(1).GetMessage()), u"smart ptr exception");
    EXPECT_EQ(std::u16string(interface_ptr_exception(1).GetMessage()), u"interface ptr exception");
    EXPECT_EQ(std::u16string(membuf_exception(2).GetMessage()), u"memory buffer exception");
    CMemoryBufferException mb(0xFFFFFFFFu, 0);
    EXPECT_EQ(mb.GetMessage()[0], 0);
    EXPECT_EQ(mb.GetCode(), 0xFFFFFFFFu);

    // Returns the message, a colon and both codes as one digit each, so the codes must stay below
    // 10. Code 2 with sub-code 0 reads ":20".
    auto caught = [](auto thrower) -> std::u16string {
        try {
            thrower();
        } catch (const IException& e) {
            return std::u16string(e.GetMessage()) + u":" + static_cast<char16_t>(u'0' + e.GetCode()) +
                   static_cast<char16_t>(u'0' + e.GetSubCode());
        }
        return u"none";
    };
    EXPECT_EQ(caught([] { throw smart_ptr_exception(2); }), u"smart ptr exception:20");
    EXPECT_EQ(caught([] { throw membuf_exception(2); }), u"memory buffer exception:20");
    EXPECT_EQ(caught([] { throw variable_exception(u"bad", 3); }), u"bad:30");
    EXPECT_EQ(caught([] { throw CMemoryBufferException(4, 5); }), u":45");

    // The inner handler would catch the exception if it derived from IException; it has to pass on
    // to the outer one.
    bool passedBy = false;
    try {
        try {
            throw _bigint::bigint_exception();
        } catch (const IException&) {
            FAIL() << "bigint_exception is not an IException";
        }
    } catch (const _bigint::bigint_exception&) {
        passedBy = true;
    }
    EXPECT_TRUE(passedBy);

    bool cexc = false;
    try {
        // Caught by the middle class of the family, which shows that it derives from CException
        // and not just from IException.
        throw register_script_exception(u"r", 9);
    } catch (const CException& e) {
        cexc = e.GetCode() == 9;
    }
    EXPECT_TRUE(cexc);
}

TEST(Exception, CopyKeepsWholeRecord) {
    IException a(u"hello", 5, 6);
    IException b(a);
    EXPECT_EQ(std::u16string(b.GetMessage()), u"hello");
    EXPECT_EQ(b.GetCode(), 5u);
    EXPECT_EQ(b.GetSubCode(), 6u);
}

} // namespace
