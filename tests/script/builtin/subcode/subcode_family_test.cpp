/*
 * Executes the sub-code operations on a FamilyProcess: conversions, big numbers, colours, packing,
 * swapping, serializing, read history and dates. Each test places its inputs in registers, on the
 * stack or in heap slots, calls Op and compares the message with the stored result. Op clears the
 * old lines first, so the lines seen afterwards belong to the latest call, while registers and
 * heap carry over within a test. Operations with operands get their bytes after the operation
 * byte; the others read registers and the stack.
 */
#include "script/builtin/subcode/subcode_family.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "core/errors/exception.h"
#include "script/builtin/copy/value_text.h"
#include "tests/script/builtin/format/family_process.h"
#include "tests/script/builtin/time_zone.h"

namespace {

class SubCodeFamilyTest : public ::testing::Test {
protected:
    // The instruction pointer is not checked here because operations differ in length; tests that
    // care check it themselves.
    std::u16string Op(std::vector<std::uint8_t> code) {
        p.SetCode(code);
        p.ClearLines();
        p.Turn([&] { EXPECT_TRUE(ExecuteSubCodeOperation(p)); });
        return Tail(p.LastLine());
    }
    // The vector is spelled out on purpose: a bare {sub} would select this same overload again and
    // recurse without end.
    std::u16string Op(std::uint8_t sub) { return Op(std::vector<std::uint8_t>{sub}); }
    static std::u16string Tail(const std::u16string& line) {
        const std::size_t at = line.find(u": ");
        return at == std::u16string::npos ? line : line.substr(at + 2);
    }
    // The register byte of a conversion: source register number, destination field.
    static std::uint8_t Operand(int source, int destination) {
        return static_cast<std::uint8_t>(source << 3 | destination);
    }
    // Answers 0 when nothing is thrown, so an expected error that does not occur shows up as a
    // mismatch.
    std::uint32_t ErrorCodeOf(std::vector<std::uint8_t> code) {
        try {
            Op(code);
        } catch (const IException& e) {
            return e.GetCode();
        }
        return 0;
    }
    FamilyProcess p;
};

// Source numbers are bank * 8 + register - 1, so sr8 is 3 * 8 + 7 = 31. kRsp belongs to bank 0,
// outside the three numbered banks.
constexpr int kIr1 = 8, kIr8 = 15, kFr1 = 16, kFr2 = 17, kSr1 = 24, kSr8 = 31, kRsp = 1;

TEST_F(SubCodeFamilyTest, Conversions) {
    // Conversion cuts toward zero: -2.7 becomes -2, not -3. Destination field 2 means ir3, since
    // fields count from 0.
    p.Fr(2) = -2.7;
    EXPECT_EQ(Op({0x10, Operand(kFr2, 2)}), u"Float fr2(-2.7) to integer ir3");
    EXPECT_EQ(p.Ir(3), -2);
    EXPECT_EQ(p.Context().GetInstructionPointer(), 2u);
    // Leading blanks are skipped and reading stops at the first character that is not part of the
    // number.
    p.Sr(8) = u"  -12abc";
    EXPECT_EQ(Op({0x10, Operand(kSr8, 0)}), u"String sr8(  -12abc) to integer ir1");
    EXPECT_EQ(p.Ir(1), -12);
    p.Fr(1) = 1e300; // beyond 64 bits: the processor's indefinite value
    Op({0x10, Operand(kFr1, 1)});
    EXPECT_EQ(p.Ir(2), INT64_MIN);

    p.Ir(8) = -5;
    EXPECT_EQ(Op({0x11, Operand(kIr8, 3)}), u"Integer ir8(-5) to float fr4");
    EXPECT_EQ(p.Fr(4), -5.0);
    p.Sr(1) = u" 1.5e2x";
    Op({0x11, Operand(kSr1, 0)});
    EXPECT_EQ(p.Fr(1), 150.0);

    // Too large for 32 bits, so this shows that the whole 64-bit value is written.
    p.Ir(1) = -9000000000;
    EXPECT_EQ(Op({0x12, Operand(kIr1, 7)}), u"Integer ir1(-9000000000) to string sr8.");
    EXPECT_EQ(p.Sr(8), u"-9000000000");
    p.Fr(2) = 0.5;
    EXPECT_EQ(Op({0x12, Operand(kFr2, 0)}), u"Float fr2(0.500000) to string sr1.");
}

TEST_F(SubCodeFamilyTest, ForbiddenConversionSourcesAreRuntimeErrors) {
    // Each conversion refuses a source that is already of its target type, and this one also
    // refuses the bank 0 register. The last digit of the code tells the three conversions apart.
    EXPECT_EQ(ErrorCodeOf({0x10, Operand(kIr1, 0)}), 0x8EFF0311u);
    EXPECT_EQ(ErrorCodeOf({0x10, Operand(kRsp, 0)}), 0x8EFF0311u);
    EXPECT_EQ(ErrorCodeOf({0x11, Operand(kFr1, 0)}), 0x8EFF0312u);
    EXPECT_EQ(ErrorCodeOf({0x12, Operand(kSr1, 0)}), 0x8EFF0313u);
    bool named = false;
    // Only the lines of the last refused conversion are left to search, the one with sr1 as its
    // source.
    for (const std::u16string& line : p.Lines())
        named = named || line.find(u"レジスタ[sr1]") != std::u16string::npos;
    EXPECT_TRUE(named);
}

TEST_F(SubCodeFamilyTest, HexAndFullWidth) {
    p.Sr(8) = u"ff";
    EXPECT_EQ(Op(0x13), u"String ff to integer ir1");
    EXPECT_EQ(p.Ir(1), 255);
    p.Ir(8) = 0x100000000 - 305; // the low 32 bits, signed: -305
    // The trace shows the full 64-bit input, while the result comes from the low half read as
    // signed.
    EXPECT_EQ(Op(0x14), u"Integer 4294966991 to string [－３０５].");
    EXPECT_EQ(p.Sr(1), u"－３０５");
}

TEST_F(SubCodeFamilyTest, BigNumbers) {
    p.Sr(8) = u"10";
    p.Sr(7) = u"25";
    // Sr(8) is the left operand and Sr(7) the right one: 10 - 25 = -15.
    EXPECT_EQ(Op(0x16), u"Substruct 25 from 10 is -15.");
    EXPECT_EQ(p.Sr(1), u"-15");
    EXPECT_EQ(Op(0x15), u"Add 10 and 25 is 35.");
    EXPECT_EQ(Op(0x17), u"Multiply 10 by 25 is 250.");
    p.Sr(8) = u"-7";
    p.Sr(7) = u"2";
    // The quotient is cut toward zero and the remainder takes the sign of the dividend: -3 * 2 +
    // -1 = -7.
    EXPECT_EQ(Op(0x18), u"Divide -7 by 2 is -3.");
    EXPECT_EQ(Op(0x19), u"-7 modulo 2 is -1.");
    EXPECT_EQ(Op(0x1A), u"-7 = 2 ? false");
    EXPECT_EQ(Op(0x1B), u"-7 < 2 ? true");
    EXPECT_EQ(p.Ir(1), 1);
    EXPECT_EQ(Op(0x1C), u"-7 > 2 ? false");
    EXPECT_EQ(p.Ir(1), 0);
    p.Sr(7) = u"0";
    EXPECT_THROW(Op(0x18), _bigint::bigint_exception);
    // Text that is not a number does not throw: a message comes before the trace and the result is
    // 0. Only the zero divisor above ends in an exception.
    p.Sr(7) = u"2x";
    EXPECT_EQ(Op(0x15), u"Add -7 and 2x is 0.");
    EXPECT_EQ(p.Sr(1), u"0");
    ASSERT_GE(p.Lines().size(), 2u);
    EXPECT_NE(p.Lines()[0].find(u"Not a decimal number"), std::u16string::npos);
    // Equality compares numbers, so two identical texts that are not numbers are still unequal.
    p.Sr(8) = u"abc";
    p.Sr(7) = u"abc";
    EXPECT_EQ(Op(0x1A), u"abc = abc ? false");
    EXPECT_EQ(p.Ir(1), 0);
    // One message plus the trace line, even though both operands are bad.
    EXPECT_EQ(p.Lines().size(), 2u);
}

TEST_F(SubCodeFamilyTest, Colours) {
    // Components are pushed in reverse, so 300 is red, -1 green and 16 blue. Both 300 and -1 end
    // as 0xff; a negative value does not fall to 0.
    p.Push(16);
    p.Push(-1);
    p.Push(300);
    EXPECT_EQ(Op(0x22), u"Make color value. (0xff,0xff,0x10)");
    EXPECT_EQ(p.Ir(1), 0xFFFFFF10);
    // Each component is held between 0 and 1, then scaled and cut: 0.5 * 255 = 127.5 becomes 0x7F.
    // The top byte is full alpha.
    p.PushDouble(-0.2);
    p.PushDouble(0.5);
    p.PushDouble(1.5);
    EXPECT_EQ(Op(0x23), u"Make color value. (1,0.5,0)");
    EXPECT_EQ(p.Ir(1), 0xFFFF7F00);
    p.Push(3);
    p.Push(2);
    p.Push(1);
    // Alpha goes on the stack last, above red, green and blue.
    p.Push(0x80);
    EXPECT_EQ(Op(0x24), u"Make alpha color value. [0x80](0x01,0x02,0x03)");
    EXPECT_EQ(p.Ir(1), 0x80010203);
    p.PushDouble(0);
    p.PushDouble(0);
    p.PushDouble(1.5);
    p.PushDouble(0.5);
    // The trace prints the 1.5 as it was given, while the stored colour holds it to 0xFF.
    EXPECT_EQ(Op(0x25), u"Make alpha color value. (0.5,1.5,0,0)");
    EXPECT_EQ(p.Ir(1), 0x7FFF0000);
    // The upper half is extra content that the channel operations must ignore.
    p.Ir(8) = 0x12345678AABBCCDD;
    const std::int64_t channels[] = {0xAA, 0xBB, 0xCC, 0xDD};
    // Operations 0x26 to 0x29 read alpha, red, green and blue in that order, which the index into
    // channels relies on.
    for (std::uint8_t sub = 0x26; sub <= 0x29; ++sub) {
        Op(sub);
        EXPECT_EQ(p.Ir(1), channels[sub - 0x26]);
    }
    EXPECT_EQ(p.LastLine().substr(p.LastLine().find(u": ") + 2), u"Get Color Channel. value:221");
}

TEST_F(SubCodeFamilyTest, PointsAndPacking) {
    // The high half is pushed first and the low half last: -1 * 4294967296 + 1 = -4294967295.
    p.Push(-1);
    p.Push(1);
    EXPECT_EQ(Op(0x2A), u"Pack value. value(1,-1).");
    EXPECT_EQ(p.Ir(1), -4294967295);
    p.Push(2);
    // Only the low 32 bits reach the result, 0xFFFFFFFF below the 2, though the trace shows the
    // full number.
    p.Push(0x1FFFFFFFF);
    EXPECT_EQ(Op(0x21), u"Make point value. pos[8589934591,2]");
    EXPECT_EQ(p.Ir(1), 0x2FFFFFFFF);
    const std::int32_t low = p.HeapSlot(variable(std::int64_t{0}));
    const std::int32_t high = p.HeapSlot(variable(std::int64_t{0}));
    // Same order as for packing, with the low target on top. The packed value from above must come
    // apart into 1 and -1, so both halves are read as signed.
    p.Push(p.Reference(high));
    p.Push(p.Reference(low));
    p.Ir(8) = -4294967295;
    EXPECT_EQ(Op(0x2C), u"Unpack value. value is 1(low) and -1(high),");
    EXPECT_EQ(p.GetHeap().GetValue(low)->GetInteger(), 1);
    EXPECT_EQ(p.GetHeap().GetValue(high)->GetInteger(), -1);
    EXPECT_EQ(Op(0x2B), u"Pack binary string. (not implement)");
    EXPECT_EQ(Op(0x2D), u"Unpack binary string to value. (not implement)");
}

TEST_F(SubCodeFamilyTest, SwapValues) {
    // Two different types, so the swap must exchange whole values and not just their contents.
    const std::int32_t a = p.HeapSlot(variable(u"text"));
    const std::int32_t b = p.HeapSlot(variable(std::int64_t{4}));
    p.Push(p.Reference(b));
    p.Push(p.Reference(a));
    EXPECT_EQ(Op(0x31), u"Swap variable.");
    EXPECT_EQ(p.GetHeap().GetValue(a)->GetInteger(), 4);
    EXPECT_EQ(p.GetHeap().GetValue(b)->GetString(), u"text");
    // A reference to an empty slot changes nothing.
    const std::int32_t gone = p.HeapSlot(variable(std::int64_t{9}));
    // The reference is made while the slot still holds a value; the releases then empty the slot,
    // and ref is left naming nothing.
    smart_ptr<variable> ref = p.Reference(gone);
    p.GetHeap().Release(gone);
    p.GetHeap().Release(gone);
    p.Push(p.Reference(a));
    p.Push(ref);
    Op(0x31);
    // The complaint is the only line, so no "Swap variable." trace is written when the swap does
    // not happen.
    ASSERT_EQ(p.Lines().size(), 1u);
    EXPECT_NE(p.Lines()[0].find(u"names no value"), std::u16string::npos);
    EXPECT_EQ(p.GetHeap().GetValue(a)->GetInteger(), 4);
}

TEST_F(SubCodeFamilyTest, SerializeRoundTrip) {
    const std::int32_t slot = p.HeapSlot(variable(std::int64_t{42}), u"v");
    // This register names the heap slot for both directions, so it must still hold the slot when
    // the text is read back.
    p.Context().Integer(SCRIPT_REG_RAP) = slot;
    p.Sr(1) = u"stale";
    EXPECT_EQ(Op(0x32), u"Serialize object.");
    std::u16string expected;
    // Built with the serializer itself, so this checks that the operation uses it, not what the
    // text looks like.
    SerializeHeapValue(p.GetHeap(), expected, slot);
    EXPECT_EQ(p.Sr(1), expected);
    // Clears the value so that the 42 found later can only come from the text.
    p.GetHeap().GetValue(slot)->SetInteger(0);
    p.Sr(8) = expected;
    EXPECT_EQ(Op(0x33), u"Unserialize object.");
    EXPECT_EQ(p.Ir(1), 1);
    EXPECT_EQ(p.GetHeap().GetValue(slot)->GetInteger(), 42);
    // Unreadable text is reported as 0 in Ir(1), without an exception.
    p.Sr(8) = u"garbage";
    Op(0x33);
    EXPECT_EQ(p.Ir(1), 0);
}

TEST_F(SubCodeFamilyTest, VersionAndUnknownOperations) {
    const std::int32_t v = p.HeapSlot(variable(std::int64_t{0}));
    p.Push(p.Reference(v));
    // A nonzero start shows that the operation itself writes the 0 expected below.
    p.Ir(1) = 5;
    EXPECT_EQ(Op(0x35), u"Get system version. version[2.0.0]");
    EXPECT_EQ(p.GetHeap().GetValue(v)->GetInteger(), 2);
    EXPECT_EQ(p.Ir(1), 0);
    // 0x2E to 0x30 are a gap inside the range; the other values lie outside it.
    for (std::uint8_t sub : {0x00, 0x0F, 0x2E, 0x2F, 0x30, 0x3C, 0xFF}) {
        // Marker values show that an unknown operation leaves the result registers untouched.
        p.Ir(1) = 77;
        p.Sr(1) = u"keep";
        const std::u16string line = Op(sub);
        EXPECT_EQ(line, Format(u"0x%02x is not sub operand code.", static_cast<unsigned>(sub)));
        EXPECT_NE(p.LastLine().find(u"OPSUBCODE_UNKNOWN"), std::u16string::npos);
        EXPECT_EQ(p.Ir(1), 77);
        EXPECT_EQ(p.Sr(1), u"keep");
        EXPECT_EQ(p.Context().GetInstructionPointer(), 1u);
    }
}

TEST_F(SubCodeFamilyTest, ReadHistories) {
    smart_ptr<CFileHistory> files(new CFileHistory());
    smart_ptr<CScriptHistory> scripts(new CScriptHistory());
    p.SetFileHistory(files);
    p.SetReadHistory(scripts);
    // The code position after the sub-operation byte; every turn reports
    // what it read, so these come first.
    scripts->AddRange(u"test.spt", 0, 1);
    EXPECT_EQ(Op(0x39), u"Is passed code ? false.");
    scripts->AddRange(u"test.spt", 1, 2);
    EXPECT_EQ(Op(0x39), u"Is passed code ? true.");
    p.Ir(8) = 1;
    EXPECT_EQ(Op(0x3A), u"Is passed code on thread 1 ? true.");
    // A thread that does not exist gives false and an error line, not an exception.
    p.Ir(8) = 1500;
    EXPECT_EQ(Op(0x3A), u"Is passed code on thread 1500 ? false.");
    ASSERT_EQ(p.Lines().size(), 2u);
    EXPECT_NE(p.Lines()[0].find(u"スレッド[1500]が見つかりません。"), std::u16string::npos);
    p.Sr(8) = u"bg/sky.png";
    // Asking does not mark the file as read; only the 0x36 call between the two questions does.
    EXPECT_EQ(Op(0x3B), u"Is already read file[bg/sky.png] ? false.");
    EXPECT_EQ(Op(0x36), u"Add file load flag to load history. file[bg/sky.png]");
    EXPECT_EQ(Op(0x3B), u"Is already read file[bg/sky.png] ? true.");
    EXPECT_EQ(p.Ir(1), 1);

    scripts->AddLabel(u"scene1");
    // The label name is a string stored in the code at offset 8.
    std::vector<std::uint8_t> code = {0x37, 8, 0, 0, 0, 0, 0, 0};
    // Each ASCII character takes two bytes, low byte first; the two zero bytes added after the
    // loop end the string.
    for (char16_t c : std::u16string(u"scene1"))
        code.insert(code.end(), {static_cast<std::uint8_t>(c), 0});
    code.insert(code.end(), {0, 0});
    EXPECT_EQ(Op(code), u"Is passed label [scene1] ? true.");
    EXPECT_EQ(p.Ir(1), 1);
    // One operation byte plus four offset bytes. The string itself is not stepped over.
    EXPECT_EQ(p.Context().GetInstructionPointer(), 5u);
    p.Sr(8) = u"scene2";
    EXPECT_EQ(Op(0x38), u"Is passed label [scene2] ? false.");
    EXPECT_EQ(p.Ir(1), 0);

    // A string operand that runs off the code is a range error.
    EXPECT_THROW(Op({0x37, 0xF0, 0, 0, 0}), smart_ptr_exception);
}

TEST_F(SubCodeFamilyTest, MissingHistoriesAreMissingMembers) {
    // An empty pointer stands for a process without a file history; the operation throws when it
    // needs one.
    p.SetFileHistory(smart_ptr<CFileHistory>());
    p.Sr(8) = u"x";
    EXPECT_THROW(Op(0x36), smart_ptr_exception);
}

class SubCodeTimeTest : public SubCodeFamilyTest {
private:
    // In POSIX notation "JST-9" is nine hours ahead of UTC. The dates below are local times, so
    // they hold only under this zone.
    ScopedTimeZone m_zone{"JST-9"};
};

TEST_F(SubCodeTimeTest, ClockAndDates) {
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    Op(0x1D);
    // The clock may move on between the two readings, so up to 60 seconds are allowed.
    EXPECT_GE(p.Ir(1), before);
    EXPECT_LE(p.Ir(1), before + 60);

    p.Sr(8) = u"Y/m/d H:M:S a";
    // This is 14:05:09 UTC, which the zone turns into 23:05:09. The weekday comes out cut to four
    // letters.
    p.Ir(8) = 1709733909;
    EXPECT_EQ(Op(0x1E), u"Get format date string. result[2024/03/06 23:05:09 Wedn].");

    for (std::int64_t v : {9, 5, 30, 21, 3, 2024})
        p.Push(v); // popped as year, month, day, hour, minute, second
    // The trace keeps the hour as given; the time it names is 06:05:09 on 22 March.
    EXPECT_EQ(Op(0x1F), u"Date(2024/03/21 30:05:09) -> time(1711055109).");
    EXPECT_EQ(p.Ir(1), 1711055109); // hour 30 is normalised into the next day

    // 1900 is divisible by 100 but not by 400, so it had no 29 February; 2000 had one.
    for (std::int64_t v : {29, 2, 1900})
        p.Push(v);
    EXPECT_EQ(Op(0x20), u"Is valid date 1900/02/29 ? false");
    EXPECT_NE(p.LastLine().find(u"OP"), std::u16string::npos);
    for (std::int64_t v : {29, 2, 2000})
        p.Push(v);
    Op(0x20);
    EXPECT_EQ(p.Ir(1), 1);
}

TEST_F(SubCodeFamilyTest, RegistrationInstallsTheHandler) {
    RegisterSubCodeFamily(p);
    ScriptFamilyHandler h = p.GetFamilyHandler(kSubCodeFamilyPrefix);
    ASSERT_NE(h, nullptr);
    p.Sr(8) = u"1";
    p.Sr(7) = u"2";
    p.SetCode({0x15});
    std::int32_t flag = 1;
    // Calls the installed handler directly, with 1 + 2 as the sum, and the flag must come back
    // unchanged.
    p.Turn([&] { h(p, &flag); });
    EXPECT_EQ(p.Sr(1), u"3");
    EXPECT_EQ(flag, 1);
}

} // namespace
