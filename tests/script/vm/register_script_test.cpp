/*
 * Exercises the state a script runs on: registers, code position, stack base, archived form and
 * printed dump. Tests fill a register_script directly and read it back through other accessors, so
 * that two routes to the same storage must agree. Code is supplied as a buffer whose index marks
 * where the code starts. Saving and loading use the same Serialize call, with the archive's mode
 * deciding the direction, so an archive must be rewound between the two. A named script also needs
 * a loader set before it is read back.
 */
#include "script/vm/register_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/debug/debug_output.h"
#include "core/errors/exception.h"
#include "files/archive/memory_archive.h"

namespace {

// Bytes in front of index stay in the buffer and can be reached with negative code offsets, but
// positions count from index. With 7 bytes and index 1 the code is 6 bytes long.
smart_ptr<unsigned char> Code(std::vector<unsigned char> bytes, std::int64_t index = 0) {
    smart_ptr<unsigned char> code;
    code.Allocate(static_cast<std::int64_t>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        code.GetPointer()[i] = bytes[i];
    code.SetIndex(index);
    return code;
}

struct Lines : IDebugOutput {
    // Stores a copy, so the captured lines do not depend on how long the caller keeps its text.
    void Write(const char16_t* text) override { lines.emplace_back(text); }
    std::vector<std::u16string> lines;
};

// Records each name it is asked for. A result of 0 means success and hands out five fixed bytes;
// any other value is returned as the error and leaves the code pointer alone.
struct StubLibrary {
    std::uint32_t Load(std::u16string name, smart_ptr<unsigned char>* code, CCallback*) {
        names.push_back(name);
        if (result == 0)
            *code = Code({9, 8, 7, 6, 5});
        return result;
    }
    std::uint32_t result = 0;
    std::vector<std::u16string> names;
};

// Mode 0 makes the archive read from its start, and setting it again allows the same record to be
// read twice.
void Rewind(CMemoryArchive& archive) {
    archive.SetMode(0);
}

} // namespace

// The low five bits of a number pick the register: bits 3 and 4 the bank, bits 0 to 2 the index
// within it. For 0x13 that is bank 2, index 3, so fr4, which Float(3) returns; 0xFF is cut to 31,
// the last string register.
TEST(RegisterScript, RegisterNumbersSelectBankAndIndex) {
    register_script r;
    struct Case {
        std::uint8_t number;
        void* expected;
    } cases[] = {
        {0, r.GetRegister(0)},
        {0x2A, &r.Integer(SCRIPT_REG_IR1 + 2)}, // bits 5-7 ignored: ir3
        {0x0A, &r.Integer(SCRIPT_REG_IR1 + 2)},
        {0xE1, r.GetRegister(SCRIPT_REG_RSP)},
        {0x13, &r.Float(3)},
        {0xFF, &r.String(7)},
        {0x18, &r.String(0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.GetRegister(c.number), c.expected) << int(c.number);
    // Each bank is separate storage.
    *static_cast<std::int64_t*>(r.GetRegister(SCRIPT_REG_RSP)) = 5;
    *static_cast<std::int64_t*>(r.GetRegister(SCRIPT_REG_IR1 + 1)) = 6;
    *static_cast<double*>(r.GetRegister(SCRIPT_REG_FR1 + 1)) = 1.5;
    *static_cast<std::u16string*>(r.GetRegister(SCRIPT_REG_SR1 + 1)) = u"two";
    // Integer spans the first two banks, so 9 is ir2, whereas Float and String count from 0 inside
    // their own bank.
    EXPECT_EQ(r.Integer(SCRIPT_REG_RSP), 5);
    EXPECT_EQ(r.Integer(9), 6);
    EXPECT_EQ(r.Float(1), 1.5);
    EXPECT_EQ(r.String(1), u"two");
    EXPECT_EQ(std::u16string(GetRegisterName(0)), u"rbp");
    EXPECT_EQ(std::u16string(GetRegisterName(7)), u"rap");
    EXPECT_EQ(std::u16string(GetRegisterName(15)), u"ir8");
    EXPECT_EQ(std::u16string(GetRegisterName(16)), u"fr1");
    EXPECT_EQ(std::u16string(GetRegisterName(31)), u"sr8");
    r.String(7) = u"eight";
    r.String(6) = u"seven";
    r.SetSr1Text(u"one");
    EXPECT_EQ(r.GetSr8Text(), u"eight");
    EXPECT_EQ(r.GetSr7Text(), u"seven");
    EXPECT_EQ(r.String(0), u"one");
}

// The code starts one byte into the buffer, so position 0 is 0x10. The next four bytes, 78 56 34
// 12, are read low byte first and give 0x12345678, leaving the position at 5.
TEST(RegisterScript, FetchAndJumpStayInsideTheCode) {
    register_script r;
    EXPECT_THROW(r.FetchByte(), smart_ptr_exception);
    r.SetCode(u"a.spt", Code({0xFF, 0x10, 0x78, 0x56, 0x34, 0x12, 0xAA}, 1));
    EXPECT_EQ(r.FetchByte(), 0x10);
    EXPECT_EQ(r.FetchDword(), 0x12345678u);
    EXPECT_EQ(r.GetInstructionPointer(), 5u);
    // GetCode counts from the code start, not from the current position. Offsets -1 and 5 are the
    // first and last bytes of the buffer; one step further either way throws.
    EXPECT_EQ(*r.GetCode(-1), 0xFF);
    EXPECT_EQ(*r.GetCode(5), 0xAA);
    try {
        r.GetCode(6);
        FAIL();
    } catch (const smart_ptr_exception& e) {
        EXPECT_EQ(e.GetCode(), 2u);
    }
    EXPECT_THROW(r.GetCode(-2), smart_ptr_exception);
    // False makes the jump absolute and true makes it relative: 2, then 2 + 3 = 5.
    r.Jump(2, false);
    EXPECT_EQ(r.GetInstructionPointer(), 2u);
    r.Jump(3, true);
    EXPECT_EQ(r.GetInstructionPointer(), 5u);
    r.Jump(100, true); // clamped to the code's length: the buffer less the code start
    EXPECT_EQ(r.GetInstructionPointer(), 6u);
    try {
        r.FetchByte();
        FAIL();
    } catch (const smart_ptr_exception& e) {
        EXPECT_EQ(e.GetCode(), 2u);
    }
    EXPECT_EQ(r.GetInstructionPointer(), 7u); // advanced before it threw
    // The mark copies the current position as it is, even the 7 that lies past the end.
    r.SetReadMark();
    EXPECT_EQ(r.GetReadMark(), 7u);
    // A new name resets both positions even on the same buffer.
    r.SetCode(u"b.spt", r.GetCodeBuffer());
    EXPECT_EQ(r.GetInstructionPointer(), 0u);
    EXPECT_EQ(r.GetReadMark(), 0u);
    r.SetCode(u"", smart_ptr<unsigned char>());
    EXPECT_TRUE(r.GetCodeBuffer().IsEmpty());
}

TEST(RegisterScript, CodeFetchHookAnswersForGetCodeOnly) {
    register_script r;
    r.SetCode(u"a", Code({1, 2, 3}));
    // Static, because a member function of a local class cannot use the automatic variables of the
    // function around it.
    static unsigned char replacement = 0x55;
    struct Hook {
        static std::uint32_t Use(void* seen, unsigned char* byte, register_script*, unsigned char** use) {
            *static_cast<unsigned char**>(seen) = byte;
            *use = &replacement;
            return 1;
        }
    };
    unsigned char* seen = nullptr;
    CCallback hook;
    hook.Bind(&seen, &Hook::Use);
    r.SetCodeFetchHook(hook);
    // The hook receives the address of the real byte and its replacement is returned instead.
    // FetchByte below still reads the buffer itself and gets 1.
    EXPECT_EQ(r.GetCode(1), &replacement);
    EXPECT_EQ(seen, r.GetCodeBuffer().GetPointer() + 1);
    EXPECT_EQ(r.FetchByte(), 1);
}

TEST(RegisterScript, StackPointerAndBase) {
    register_script r;
    EXPECT_TRUE(r.IsStackAtBase());
    // At base means at or below it: with a base of 0, a pointer of -1 still counts, and adding 4
    // gives 3, which does not.
    r.AdjustStackPointer(-1);
    EXPECT_TRUE(r.IsStackAtBase());
    r.AdjustStackPointer(4);
    EXPECT_FALSE(r.IsStackAtBase());
    r.SaveStackBase();
    EXPECT_EQ(r.GetStackBase(), 3u);
    EXPECT_TRUE(r.IsStackAtBase());
    r.Integer(SCRIPT_REG_RSP) = 0x1'0000'0001; // the base keeps the low 32 bits
    r.SaveStackBase();
    EXPECT_EQ(r.GetStackBase(), 1u);
    // The comparison uses the full 64-bit pointer: 0x100000001 is above the base of 1, although
    // their low halves are equal.
    EXPECT_FALSE(r.IsStackAtBase());
}

TEST(RegisterScript, SaveLoadInlineCodeAndNamedScript) {
    register_script r;
    // Each register gets a value of its own within its bank, so a swapped or skipped one would
    // show after loading. The fractions are multiples of 0.25, which a double holds exactly, so
    // they can be compared with ==.
    for (int i = 0; i < 8; ++i) {
        r.Integer(static_cast<std::uint8_t>(i)) = -1 - i;
        r.Integer(static_cast<std::uint8_t>(8 + i)) = 1000 + i;
        r.Float(static_cast<std::uint8_t>(i)) = 0.25 * i - 3;
        r.String(static_cast<std::uint8_t>(i)) = std::u16string(static_cast<std::size_t>(i), u'x');
    }
    r.SetCode(u"", Code({1, 2, 3, 4}, 2));
    r.FetchByte();
    r.SetFlags(0xABCD);
    r.SetLineNumber(77);
    // rsp holds -2 from the loop, so the saved base is its low 32 bits, 0xFFFFFFFE.
    r.SaveStackBase();

    CMemoryArchive archive;
    archive.Serialize(r);
    Rewind(archive);
    StubLibrary library;
    register_script back;
    CCallback loader;
    loader.Bind(&library, &StubLibrary::Load);
    back.SetCodeLoader(loader);
    archive.Serialize(back);
    EXPECT_TRUE(library.names.empty()); // inline code needs no loader
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(back.Integer(static_cast<std::uint8_t>(i)), -1 - i);
        EXPECT_EQ(back.Integer(static_cast<std::uint8_t>(8 + i)), 1000 + i);
        EXPECT_EQ(back.Float(static_cast<std::uint8_t>(i)), 0.25 * i - 3);
        EXPECT_EQ(back.String(static_cast<std::uint8_t>(i)), std::u16string(static_cast<std::size_t>(i), u'x'));
    }
    EXPECT_EQ(back.GetFlags(), 0xABCDu);
    EXPECT_EQ(back.GetInstructionPointer(), 1u);
    EXPECT_EQ(back.GetLineNumber(), 77u);
    EXPECT_EQ(back.GetStackBase(), static_cast<std::uint32_t>(-2));
    ASSERT_EQ(back.GetCodeBuffer().GetCount(), 4);
    EXPECT_EQ(back.GetCodeBuffer().GetIndex(), 2);
    // Buffer size, start index and position all have to survive: start 2 plus position 1 is byte
    // 3, which holds 4.
    EXPECT_EQ(back.FetchByte(), 4);

    // A named script is loaded again by name; its bytes are not stored.
    register_script named;
    // These bytes differ from the library's on purpose of the check below: reading 8, the
    // library's byte at position 1, can only come from a reload.
    named.SetCode(u"main.spt", Code({0xEE, 0xEE}));
    named.Jump(1, false);
    CMemoryArchive second;
    second.Serialize(named);
    Rewind(second);
    second.Serialize(back);
    ASSERT_EQ(library.names.size(), 1u);
    EXPECT_EQ(library.names[0], u"main.spt");
    EXPECT_EQ(back.GetScriptName(), u"main.spt");
    EXPECT_EQ(back.FetchByte(), 8); // the reloaded code at the saved position

    // A loader result other than 0 stops the load with an exception that carries the result as its
    // code and the script name as its message.
    library.result = 0x8EFF0101;
    second.SetMode(0);
    try {
        second.Serialize(back);
        FAIL();
    } catch (const register_script_exception& e) {
        EXPECT_EQ(e.GetCode(), 0x8EFF0101u);
        EXPECT_EQ(std::u16string(e.GetMessage()), u"main.spt");
    }
}

// A bank is eight 8-byte registers, 64 bytes, so 72 is one register too many and 56 one too few.
// The size must be checked before anything is copied, or rsp would lose its 9.
TEST(RegisterScript, OversizedOrShortBankBlockIsRefused) {
    for (std::uint32_t size : {72u, 56u}) {
        CMemoryArchive archive;
        std::vector<unsigned char> bytes(size, 0);
        RawBlock block{bytes.data(), size};
        archive.Serialize(block);
        Rewind(archive);
        register_script r;
        r.Integer(SCRIPT_REG_RSP) = 9;
        EXPECT_THROW(archive.Serialize(r), smart_ptr_exception) << size;
        EXPECT_EQ(r.Integer(SCRIPT_REG_RSP), 9); // nothing taken from the damaged record
    }
}

// Each entry is one Write call, so the ir and fr banks are single entries with a line break
// inside, while each string register has its own. The ir values print as signed decimals, the
// first bank as 16 hex digits, and the empty entries are part of the layout.
TEST(RegisterScript, DumpRegistersWritesTheFixedLayout) {
    register_script r;
    for (int i = 0; i < 8; ++i) {
        r.Integer(static_cast<std::uint8_t>(i)) = i + 1;
        r.Integer(static_cast<std::uint8_t>(8 + i)) = i == 0 ? -5 : i;
        r.Float(static_cast<std::uint8_t>(i)) = i * 0.5;
    }
    r.String(0) = u"hello";
    r.SetCode(u"main.spt", Code({0, 0, 0}));
    r.Jump(2, false);
    r.SetFlags(0x11);
    r.SetLineNumber(12);
    Lines out;
    EXPECT_EQ(r.DumpRegisters(out), 1);
    std::vector<std::u16string> expected = {
        u"ir1 : -5 ir2 : 1 ir3 : 2 ir4 : 3\nir5 : 4 ir6 : 5 ir7 : 6 ir8 : 7",
        u"fr1 : 0 fr2 : 0.5 fr3 : 1 fr4 : 1.5\nfr5 : 2 fr6 : 2.5 fr7 : 3 fr8 : 3.5",
        u"sr1 : [hello]",
        u"sr2 : []",
        u"sr3 : []",
        u"sr4 : []",
        u"sr5 : []",
        u"sr6 : []",
        u"sr7 : []",
        u"sr8 : []",
        u"",
        u"rbp : 0x0000000000000001 rsp : 0x0000000000000002 rhp : 0x0000000000000003 rop : 0x0000000000000004",
        u"rsi : 0x0000000000000005 rdi : 0x0000000000000006 rai : 0x0000000000000007 rap : 0x0000000000000008",
        u"flags : 0x00000011 execute address : 0x00000002",
        u"ScriptFile : [main.spt] LineNum : 12",
        u"",
    };
    EXPECT_EQ(out.lines, expected);
}
