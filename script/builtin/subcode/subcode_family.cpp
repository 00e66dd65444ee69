/*
 * Decodes the sub-operation byte of a second instruction family and runs it on the current script
 * context: conversions between register banks, decimal arithmetic on texts, dates, packed points
 * and colours, variable swapping and serialising, and questions about what has been read before.
 * Inputs come from fixed registers, popped arguments or bytes following the opcode; most results
 * go to ir1 or sr1. Conversion and BigNumber serve groups of opcodes that share their decoding,
 * while the rest is handled in the main switch. Failures are mostly traced, raised as a command
 * error or answered with 0, after which the switch is left normally. RegisterSubCodeFamily
 * connects the family's prefix to this code.
 */
#include "script/builtin/subcode/subcode_family.h"

#include <cmath>
#include <new>

#include "core/errors/exception.h"
#include "core/text/wide_string.h"
#include "platform/time/calendar.h"
#include "script/builtin/copy/value_text.h"
#include "script/builtin/format/string_expansion.h"
#include "script/builtin/math/math_functions.h"
#include "script/builtin/subcode/subcode_ops.h"
#include "script/vm/error_texts.h"
#include "script/vm/interp/opcodes.h"
#include "script/vm/interp/operands.h"
#include "script/vm/process/script_process.h"

using namespace script_subcode;

namespace {

// Puts the prefix in the high byte and the sub-operation in the low one. The shift is done in int,
// hence the cast back to 16 bits.
constexpr std::uint16_t SubCode(std::uint8_t sub) {
    return static_cast<std::uint16_t>(kSubCodeFamilyPrefix << 8 | sub);
}

// The first four are raised as command errors, together with the offending register or label table
// name. The last is never raised here: it only looks up the message text for a missing thread.
constexpr std::uint32_t kIntegerConversionError = 0x8EFF0311;
constexpr std::uint32_t kFloatConversionError = 0x8EFF0312;
constexpr std::uint32_t kStringConversionError = 0x8EFF0313;
constexpr std::uint32_t kLabelTableError = 0x8EFF0306;
constexpr std::uint32_t kThreadNotFound = 0x8EFF0324;

const char16_t* BoolText(bool b) {
    return b ? u"true" : u"false";
}

// Each call takes one argument, so the order of the calls decides which value is which. Keep them
// as separate statements: inside one argument list C++ would not fix their order.
smart_ptr<variable> Pop(CScriptProcess& process) {
    smart_ptr<variable> value;
    process.PopArgument(value);
    return value;
}

void Conversion(CScriptProcess& process, register_script& context, std::uint8_t sub) {
    const std::uint16_t tag = SubCode(sub);
    // One operand byte follows the sub-operation. Its upper five bits are the source register
    // number, whose own upper two bits are the bank (1 integer, 2 float, 3 string); the lower
    // three bits are the index in the target bank. 0x8A gives source 17, a float in bank 2, and
    // target index 2, which is ir3 for an integer conversion.
    const std::uint8_t operand = context.FetchByte();
    const std::uint8_t source = operand >> 3;
    const std::uint8_t sourceBank = source >> 3;
    const std::uint8_t target = operand & 7;
    const char16_t* sourceName = GetRegisterName(source);
    switch (sub) {
    case OPSUBCODE_INTVAL: {
        const std::uint8_t destination = static_cast<std::uint8_t>(SCRIPT_REG_IR1 + target);
        if (sourceBank == 2) {
            // ScriptDoubleToInt64 cuts toward zero and has a fixed answer for the rest: -2.7 gives
            // -2, while NaN or a value beyond 64 bits gives INT64_MIN.
            const double value = context.Float(source);
            context.Integer(destination) = ScriptDoubleToInt64(value);
            process.TraceOpcodeVerbose(tag, u"Float %s(%g) to integer %s", sourceName, value,
                                       GetRegisterName(destination));
        } else if (sourceBank == 3) {
            const std::u16string text = context.String(source);
            context.Integer(destination) = ParseInt64Decimal(text.c_str());
            process.TraceOpcodeVerbose(tag, u"String %s(%s) to integer %s", sourceName, text,
                                       GetRegisterName(destination));
        } else {
            // Converting an integer register to integer ends here too, as bank 1 is no source for
            // this opcode. The target register is not written.
            process.RaiseCommandError(tag, kIntegerConversionError, sourceName);
        }
        break;
    }
    case OPSUBCODE_FLTVAL: {
        // destination is the full register number and serves only the trace name; the store below
        // uses the bare index within the float bank.
        const std::uint8_t destination = static_cast<std::uint8_t>(SCRIPT_REG_FR1 + target);
        if (sourceBank == 1) {
            const std::int64_t value = context.Integer(source);
            // A double holds 53 significant bits, so large integers are rounded: 9007199254740993
            // becomes 9007199254740992.
            context.Float(target) = static_cast<double>(value);
            process.TraceOpcodeVerbose(tag, u"Integer %s(%lld) to float %s", sourceName, value,
                                       GetRegisterName(destination));
        } else if (sourceBank == 3) {
            const std::u16string text = context.String(source);
            context.Float(target) = ParseDouble(text.c_str());
            process.TraceOpcodeVerbose(tag, u"String %s(%s) to float %s", sourceName, text,
                                       GetRegisterName(destination));
        } else {
            process.RaiseCommandError(tag, kFloatConversionError, sourceName);
        }
        break;
    }
    // Stands for OPSUBCODE_STRVAL, the one remaining opcode the caller sends here.
    default: {
        const std::uint8_t destination = static_cast<std::uint8_t>(SCRIPT_REG_SR1 + target);
        // A 64-bit integer in decimal takes at most 20 units with its sign, well within the
        // buffer; the size is passed along as the limit for both conversions.
        char16_t buffer[64];
        if (sourceBank == 1) {
            Int64ToText(context.Integer(source), buffer, 64);
            context.String(target) = buffer;
            process.TraceOpcodeVerbose(tag, u"Integer %s(%s) to string %s.", sourceName, context.String(target),
                                       GetRegisterName(destination));
        } else if (sourceBank == 2) {
            DoubleToText(context.Float(source), buffer, 64);
            context.String(target) = buffer;
            process.TraceOpcodeVerbose(tag, u"Float %s(%s) to string %s.", sourceName, context.String(target),
                                       GetRegisterName(destination));
        } else {
            process.RaiseCommandError(tag, kStringConversionError, sourceName);
        }
        break;
    }
    }
}

// sr8 is the left operand and sr7 the right. Both are copied, so the trace shows the inputs after
// the result has been stored. Comparisons answer in ir1, arithmetic in sr1.
void BigNumber(CScriptProcess& process, register_script& context, std::uint8_t sub) {
    const std::uint16_t tag = SubCode(sub);
    const std::u16string a = context.String(7);
    const std::u16string b = context.String(6);
    // Splits the group by number: the three comparison opcodes must stay above the five arithmetic
    // ones, or an arithmetic opcode would be taken for a comparison.
    if (sub >= OPSUBCODE_BCCMPEQ) {
        int compare = 0;
        const bool decimal = BigNumberCompare(a, b, compare);
        if (!decimal)
            process.TracePrintf(4, process.GetOpcodeName(tag), u"Not a decimal number: [%s] [%s].", a, b);
        // Texts that are not numbers compare as nothing: the answer is 0.
        const bool yes = decimal && (sub == OPSUBCODE_BCCMPEQ   ? compare == 0
                                     : sub == OPSUBCODE_BCCMPLT ? compare < 0
                                                                : compare > 0);
        context.Integer(SCRIPT_REG_IR1) = yes ? 1 : 0;
        const char16_t* format = sub == OPSUBCODE_BCCMPEQ   ? u"%s = %s ? %s"
                                 : sub == OPSUBCODE_BCCMPLT ? u"%s < %s ? %s"
                                                            : u"%s > %s ? %s";
        process.TraceOpcodeVerbose(tag, format, a, b, BoolText(yes));
        return;
    }
    // Indexed by the distance from OPSUBCODE_BCADD, so the order here must match the opcode
    // numbers: addition is 0, modulo 4. Moving an entry or an opcode alone would run the wrong
    // operation.
    static const BigNumberOp kOps[] = {BigNumberOp::Add, BigNumberOp::Subtract, BigNumberOp::Multiply,
                                       BigNumberOp::Divide, BigNumberOp::Modulo};
    std::u16string result;
    // A false return is only traced. sr1 is still overwritten with result, which started out
    // empty, so the old text of sr1 does not survive a failed operation.
    if (!BigNumberArithmetic(kOps[sub - OPSUBCODE_BCADD], a, b, result))
        process.TracePrintf(4, process.GetOpcodeName(tag), u"Not a decimal number: [%s] [%s].", a, b);
    context.String(0) = result;
    switch (sub) {
    case OPSUBCODE_BCADD:
        process.TraceOpcodeVerbose(tag, u"Add %s and %s is %s.", a, b, result);
        break;
    case OPSUBCODE_BCSUB:
        // The operands are swapped for the wording alone: the result is a minus b, that is sr8
        // minus sr7.
        process.TraceOpcodeVerbose(tag, u"Substruct %s from %s is %s.", b, a, result);
        break;
    case OPSUBCODE_BCMUL:
        process.TraceOpcodeVerbose(tag, u"Multiply %s by %s is %s.", a, b, result);
        break;
    case OPSUBCODE_BCDIV:
        process.TraceOpcodeVerbose(tag, u"Divide %s by %s is %s.", a, b, result);
        break;
    default:
        process.TraceOpcodeVerbose(tag, u"%s modulo %s is %s.", a, b, result);
        break;
    }
}

// Takes the script name and the instruction pointer from the context it is given, not from the
// process. That lets the same test serve the running script and another thread.
bool IsCodePassed(CScriptProcess& process, register_script& context) {
    return process.GetReadHistory().Deref()->IsPassed(context.GetScriptName(), context.GetInstructionPointer()) != 0;
}

// Adapter to the handler signature; the continue flag is not passed on, as nothing in this family
// uses it.
void HandleSubcode(CScriptProcess& process, std::int32_t*) {
    ExecuteSubCodeOperation(process);
}

} // namespace

bool ExecuteSubCodeOperation(CScriptProcess& process) {
    register_script& context = process.GetCurrentContext();
    const std::uint8_t sub = context.FetchByte();
    const std::uint16_t tag = SubCode(sub);
    // ir1 is a reference, so assigning to it stores the result in the register. ir8 is a copy made
    // before any work, so later writes to registers do not change the operand.
    std::int64_t& ir1 = context.Integer(SCRIPT_REG_IR1);
    const std::int64_t ir8 = context.Integer(SCRIPT_REG_IR1 + 7);

    switch (sub) {
    case OPSUBCODE_INTVAL:
    case OPSUBCODE_FLTVAL:
    case OPSUBCODE_STRVAL:
        Conversion(process, context, sub);
        break;
    case OPSUBCODE_HEXVAL: {
        // Unlike the three conversions above, this one reads no operand byte: the source is always
        // sr8 and the target ir1.
        const std::u16string text = context.String(7);
        ir1 = ParseInt64Hex(text.c_str());
        process.TraceOpcodeVerbose(tag, u"String %s to integer %s", text, u"ir1");
        break;
    }
    case OPSUBCODE_MBSVAL: {
        char16_t buffer[64];
        // Only the low 32 bits of ir8 are converted, so 0x100000005 gives the text for 5, while
        // the trace prints the full value.
        IntToFullWidthText(static_cast<std::int32_t>(ir8), buffer, 64);
        context.String(0) = buffer;
        process.TraceOpcodeVerbose(tag, u"Integer %lld to string [%s].", ir8, context.String(0));
        break;
    }
    case OPSUBCODE_BCADD:
    case OPSUBCODE_BCSUB:
    case OPSUBCODE_BCMUL:
    case OPSUBCODE_BCDIV:
    case OPSUBCODE_BCMOD:
    case OPSUBCODE_BCCMPEQ:
    case OPSUBCODE_BCCMPLT:
    case OPSUBCODE_BCCMPGT:
        BigNumber(process, context, sub);
        break;
    case OPSUBCODE_NOWTIME:
        ir1 = platform::time::GetUnixTime();
        process.TraceOpcodeVerbose(tag, u"Get now time. time is %lld.", ir1);
        break;
    case OPSUBCODE_FORMATDATE: {
        const std::u16string format = context.String(7);
        std::u16string out;
        // The text is built in out and stored afterwards, so sr1 keeps its old content while
        // FormatDate works with the process.
        FormatDate(process, out, format, ir8);
        context.String(0) = out;
        process.TraceOpcodeVerbose(tag, u"Get format date string. result[%s].", out);
        break;
    }
    case OPSUBCODE_DATETOTIME: {
        std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        // The fields are popped from year down to second, and a script must supply them to match;
        // the pops cannot be reordered without changing what each number means.
        process.PopInt(year);
        process.PopInt(month);
        process.PopInt(day);
        process.PopInt(hour);
        process.PopInt(minute);
        process.PopInt(second);
        ir1 = DateToTime(year, month, day, hour, minute, second);
        process.TraceOpcodeVerbose(tag, u"Date(%04d/%02d/%02d %02d:%02d:%02d) -> time(%lld).", year, month, day, hour,
                                   minute, second, ir1);
        break;
    }
    case OPSUBCODE_CHECKDATE: {
        std::int32_t year = 0, month = 0, day = 0;
        // The same order as in the conversion above, year first, but only three values are taken.
        // An impossible date is an ordinary answer of 0, not an error.
        process.PopInt(year);
        process.PopInt(month);
        process.PopInt(day);
        const bool valid = IsValidDate(year, month, day);
        ir1 = valid ? 1 : 0;
        process.TraceCommand(tag, u"Is valid date %04d/%02d/%02d ? %s", year, month, day, BoolText(valid));
        break;
    }
    case OPSUBCODE_MAKEPOINT: {
        std::int64_t x = 0, y = 0;
        process.PopInt64(x);
        process.PopInt64(y);
        // The same packing as OPSUBCODE_PACKVALUE, with x in the place of the low half and y in
        // that of the high half.
        ir1 = PackHalves(x, y);
        process.TraceOpcodeVerbose(tag, u"Make point value. pos[%lld,%lld]", x, y);
        break;
    }
    case OPSUBCODE_MAKECOLOR: {
        std::int32_t r = 0, g = 0, b = 0;
        process.PopInt(r);
        process.PopInt(g);
        process.PopInt(b);
        // The limited values are kept in variables so that the trace shows what was packed rather
        // than what the script passed. Alpha is not popped here and is set to 0xFF.
        const std::uint32_t r2 = LimitChannel(r), g2 = LimitChannel(g), b2 = LimitChannel(b);
        ir1 = PackColor(0xFF, r2, g2, b2);
        process.TraceOpcodeVerbose(tag, u"Make color value. (0x%02x,0x%02x,0x%02x)", r2, g2, b2);
        break;
    }
    case OPSUBCODE_MAKECOLORF: {
        double r = 0, g = 0, b = 0;
        process.PopDouble(r);
        process.PopDouble(g);
        process.PopDouble(b);
        // The float form also fixes alpha at 0xFF. ClampUnit is applied for the trace alone; the
        // packed channels come from ChannelFromFloat.
        ir1 = PackColor(0xFF, ChannelFromFloat(r), ChannelFromFloat(g), ChannelFromFloat(b));
        process.TraceOpcodeVerbose(tag, u"Make color value. (%g,%g,%g)", ClampUnit(r), ClampUnit(g), ClampUnit(b));
        break;
    }
    case OPSUBCODE_MAKEACOLOR: {
        std::int32_t a = 0, r = 0, g = 0, b = 0;
        // Alpha is popped before the three colours, so the argument order differs from the form
        // without alpha by one leading value.
        process.PopInt(a);
        process.PopInt(r);
        process.PopInt(g);
        process.PopInt(b);
        const std::uint32_t a2 = LimitChannel(a), r2 = LimitChannel(r), g2 = LimitChannel(g), b2 = LimitChannel(b);
        ir1 = PackColor(a2, r2, g2, b2);
        process.TraceOpcodeVerbose(tag, u"Make alpha color value. [0x%02x](0x%02x,0x%02x,0x%02x)", a2, r2, g2, b2);
        break;
    }
    case OPSUBCODE_MAKEACOLORF: {
        double a = 0, r = 0, g = 0, b = 0;
        process.PopDouble(a);
        process.PopDouble(r);
        process.PopDouble(g);
        process.PopDouble(b);
        ir1 = PackColor(ChannelFromFloat(a), ChannelFromFloat(r), ChannelFromFloat(g), ChannelFromFloat(b));
        // The trace shows the four numbers as popped, before any conversion to channels.
        process.TraceOpcodeVerbose(tag, u"Make alpha color value. (%g,%g,%g,%g)", a, r, g, b);
        break;
    }
    case OPSUBCODE_GETACOLOR:
    case OPSUBCODE_GETRCOLOR:
    case OPSUBCODE_GETGCOLOR:
    case OPSUBCODE_GETBCOLOR:
        // The channel index is the distance to the blue opcode, so blue is 0. With the four
        // opcodes numbered in the order of the cases above, green is 1, red 2 and alpha 3;
        // renumbering one of them would return another channel.
        ir1 = ColorChannel(ir8, OPSUBCODE_GETBCOLOR - sub);
        process.TraceOpcodeVerbose(tag, u"Get Color Channel. value:%lld", ir1);
        break;
    case OPSUBCODE_PACKVALUE: {
        std::int64_t low = 0, high = 0;
        process.PopInt64(low);
        process.PopInt64(high);
        ir1 = PackHalves(low, high);
        process.TraceOpcodeVerbose(tag, u"Pack value. value(%lld,%lld).", low, high);
        break;
    }
    case OPSUBCODE_PACKBINARY:
        process.TraceOpcodeVerbose(tag, u"Pack binary string. (not implement)");
        break;
    case OPSUBCODE_UNPACKVALUE: {
        // Both targets are popped before either is written; the first popped receives the low
        // half.
        smart_ptr<variable> a = Pop(process);
        smart_ptr<variable> b = Pop(process);
        // The cast to 32 unsigned bits isolates a half, and the signed cast then extends its sign.
        // 0xFFFFFFFF00000005 is unpacked as low 5 and high -1.
        const std::int64_t low = static_cast<std::int32_t>(static_cast<std::uint32_t>(ir8));
        const std::int64_t high = static_cast<std::int32_t>(static_cast<std::uint32_t>(ir8 >> 32));
        a.Deref()->SetInteger(low);
        b.Deref()->SetInteger(high);
        process.TraceOpcodeVerbose(tag, u"Unpack value. value is %lld(low) and %lld(high),", low, high);
        break;
    }
    case OPSUBCODE_UNPACKBINARY:
        process.TraceOpcodeVerbose(tag, u"Unpack binary string to value. (not implement)");
        break;
    case OPSUBCODE_SWAPVALUE: {
        smart_ptr<variable> a = Pop(process);
        smart_ptr<variable> b = Pop(process);
        CScriptHeap& heap = process.GetHeap();
        // Replaces a reference by the value it names, one level deep, and leaves other values
        // alone. A negative slot gives null, and the nothrow lookup is used so that an unused slot
        // can be reported below instead of ending in an exception.
        auto stand = [&heap](smart_ptr<variable>& v) {
            if (v && v->GetType() == VariableType_Reference)
                v = v->GetReference() < 0 ? smart_ptr<variable>() : heap.GetValue(v->GetReference(), std::nothrow);
        };
        stand(a);
        stand(b);
        // Both sides are resolved before this test, so a failure on either leaves both variables
        // unchanged. The script continues after the trace line.
        if (!a || !b) {
            process.TracePrintf(4, process.GetOpcodeName(tag), u"Swap variable: a reference names no value.");
            break;
        }
        // Exchanges the values themselves, so the variables stay where they are and other
        // references to them see the new contents.
        a->Swap(*b);
        process.TraceOpcodeVerbose(tag, u"Swap variable.");
        break;
    }
    case OPSUBCODE_SERIALIZE: {
        // The value to write out is named by its heap slot in the rap register; only the low 32
        // bits count.
        const std::int32_t slot = static_cast<std::int32_t>(context.Integer(SCRIPT_REG_RAP));
        std::u16string out;
        SerializeHeapValue(process.GetHeap(), out, slot);
        context.String(0) = out;
        process.TraceOpcodeVerbose(tag, u"Serialize object.");
        break;
    }
    case OPSUBCODE_UNSERIALIZE: {
        const std::int32_t slot = static_cast<std::int32_t>(context.Integer(SCRIPT_REG_RAP));
        // The copy must live through the whole call, because position and the end pointer point
        // into it. Reading the register directly would tie them to a string that could change.
        const std::u16string text = context.String(7);
        const char16_t* position = text.c_str();
        // The end is taken from the size and not from a terminator, so the parser is given the
        // full length of the text. ir1 tells the script whether it succeeded.
        ir1 = UnserializeHeapValue(process.GetHeap(), slot, position, text.c_str() + text.size()) ? 1 : 0;
        process.TraceOpcodeVerbose(tag, u"Unserialize object.");
        break;
    }
    case OPSUBCODE_LOADLABELTABLE: {
        const std::u16string name = context.String(7);
        const std::uint32_t result = process.GetLibrary().LoadLabelTable(name);
        // The result is a status whose top bit marks failure, which makes it negative as a signed
        // number; other values count as success.
        if (static_cast<std::int32_t>(result) < 0) {
            // The break keeps the success line below out of the trace.
            process.RaiseCommandError(tag, kLabelTableError, name);
            break;
        }
        process.TraceOpcodeVerbose(tag, u"Load label jump table. file[%s]", name);
        break;
    }
    case OPSUBCODE_GETVERSION: {
        smart_ptr<variable> a = Pop(process);
        // The popped variable receives the major number 2, and ir1 is set to 0.
        a.Deref()->SetInteger(2);
        ir1 = 0;
        process.TraceOpcodeVerbose(tag, u"Get system version. version[%d.%d.%d]", 2, 0, 0);
        break;
    }
    case OPSUBCODE_SETREADFILE: {
        const std::u16string name = context.String(7);
        // Adds the name to the same history that OPSUBCODE_ISALREADYREADFILE queries, so a later
        // question about this name can be answered without the file having been opened here.
        process.GetFileHistory().Deref()->Add(name);
        process.TraceCommandNotice(tag, u"Add file load flag to load history. file[%s]", name);
        break;
    }
    case OPSUBCODE_ISPASSLABEL:
    case OPSUBCODE_ISPASSLABELEX: {
        // The plain form carries its label name inside the instruction, and FetchString must
        // consume it so that execution resumes behind the name. The extended form takes a computed
        // name from sr8 and has nothing more to fetch.
        const std::u16string name = sub == OPSUBCODE_ISPASSLABEL ? FetchString(context) : context.String(7);
        const bool passed = process.GetReadHistory().Deref()->IsPassedLabel(name) != 0;
        ir1 = passed ? 1 : 0;
        process.TraceCommandNotice(tag, u"Is passed label [%s] ? %s.", name, BoolText(passed));
        break;
    }
    case OPSUBCODE_ISPASSCODE: {
        // Asks about the position the running context holds at this moment, as opposed to a named
        // label.
        const bool passed = IsCodePassed(process, context);
        ir1 = passed ? 1 : 0;
        process.TraceCommandNotice(tag, u"Is passed code ? %s.", BoolText(passed));
        break;
    }
    case OPSUBCODE_ISPASSCODEEX: {
        const std::int32_t number = static_cast<std::int32_t>(ir8);
        // The thread is looked up by the number in ir8, cut to 32 bits, and its own context is
        // tested in place of the current one.
        CScriptThread* thread = process.GetThreadTable().FindThread(number);
        bool passed = false;
        if (thread == nullptr) {
            // A missing thread is not raised as an error: it is traced and the answer stays 0. The
            // message may be absent from the table, so an empty text stands in for a null pointer.
            const char16_t* text = process.GetErrorMessage(kThreadNotFound);
            process.TracePrintf(5, process.GetOpcodeName(tag), text != nullptr ? text : u"", number);
        } else {
            passed = IsCodePassed(process, thread->GetContext());
        }
        ir1 = passed ? 1 : 0;
        process.TraceCommandNotice(tag, u"Is passed code on thread %d ? %s.", number, BoolText(passed));
        break;
    }
    case OPSUBCODE_ISALREADYREADFILE: {
        const std::u16string name = context.String(7);
        // Looks in the file history, which is separate from the read history that the label and
        // code questions use.
        const bool read = process.GetFileHistory().Deref()->Contains(name) != 0;
        ir1 = read ? 1 : 0;
        process.TraceCommandNotice(tag, u"Is already read file[%s] ? %s.", name, BoolText(read));
        break;
    }
    default:
        // Below and above the family's rows, and the named but unbuilt 0x2E-0x30.
        process.TracePrintf(4, u"OPSUBCODE_UNKNOWN", u"0x%02x is not sub operand code.",
                            static_cast<std::uint32_t>(sub));
        break;
    }
    // Reached after unknown opcodes and reported failures as well, so the return value does not
    // tell whether the operation succeeded.
    return true;
}

// The handler is a plain function without state of its own, so the same one can be set on several
// processes.
void RegisterSubCodeFamily(CScriptProcess& process) {
    process.SetFamilyHandler(kSubCodeFamilyPrefix, &HandleSubcode);
}
