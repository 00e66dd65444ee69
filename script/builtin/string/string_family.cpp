/*
 * Decodes the sub-operation byte of a string instruction and carries it out on the current script
 * context. Operands come from ir7, ir8, sr7 and sr8 or are popped as arguments; counts, positions
 * and yes/no answers go to ir1, texts to sr1. This layer fetches, pops, stores and traces, while
 * the script_string helpers do the searching, cutting and classifying; expansion, formatting and
 * trimming are handed the process as well. RegisterStringFamilies connects the prefix to this code
 * through the small Handle adapter.
 */
#include "script/builtin/string/string_family.h"
#include "script/vm/interp/opcodes.h"

#include "core/errors/exception.h"
#include "script/builtin/format/string_expansion.h"
#include "core/text/char_class.h"
#include "script/builtin/string/string_ops.h"
#include "script/vm/array_helpers/array_helpers.h"
#include "script/vm/error_texts.h"
#include "script/vm/process/script_process.h"

using namespace script_string;

namespace {

// The trace tag is the opcode as it stands in the script, prefix in the high byte: with prefix
// 0xA3, sub-operation 0x29 gives 0xA329.
constexpr std::uint16_t Code(std::uint8_t sub) {
    return static_cast<std::uint16_t>(kStringFamilyPrefix << 8 | sub);
}

std::u16string Bool(bool b) {
    return b ? u"true" : u"false";
}

// A popped value that must be an integer or a reference to one.
smart_ptr<variable> IntegerTarget(CScriptProcess& process, const smart_ptr<variable>& popped) {
    // The check comes after the references are followed, so a reference to an integer passes and a
    // reference to a string throws. A caller can therefore use GetInteger and SetInteger on the
    // result without testing it again.
    smart_ptr<variable> target = FollowReferences(process.GetHeap(), popped);
    if (!target || target->GetType() != VariableType_Integer)
        ThrowVariableError(ScriptError::GetInteger);
    return target;
}

// Fits the handler signature that SetFamilyHandler takes; the flag it is given is dropped, because
// no string operation changes the flow of the script.
void Handle(CScriptProcess& process, std::int32_t*) {
    ExecuteStringOperation(process, nullptr);
}

} // namespace

bool ExecuteStringOperation(CScriptProcess& process, std::int32_t*) {
    // Every member the family uses must be there before any work.
    process.GetHeap();
    register_script& context = process.GetCurrentContext();
    // The byte is consumed before it is checked, so an unknown sub-operation still moves past its
    // own byte.
    const std::uint8_t sub = context.FetchByte();
    // ir1, sr1, sr7 and sr8 are references into the context, while ir7 and ir8 are copies taken
    // now. Writing ir1 or sr1 is thus the store of the result itself. Integer registers are
    // addressed from SCRIPT_REG_IR1, string registers here by index in their bank, so 7 means sr8.
    std::int64_t& ir1 = context.Integer(SCRIPT_REG_IR1);
    const std::int64_t ir8 = context.Integer(SCRIPT_REG_IR1 + 7);
    const std::int64_t ir7 = context.Integer(SCRIPT_REG_IR1 + 6);
    // Character operations see just the low 16 bits of ir8: 0x13042 is handled as 0x3042.
    const char16_t code = static_cast<char16_t>(ir8 & 0xFFFF);
    std::u16string& sr1 = context.String(0);
    const std::u16string& sr8 = context.String(7);
    const std::u16string& sr7 = context.String(6);
    const std::uint16_t tag = Code(sub);

    switch (sub) {
    case OPSTRING_STRLEN:
    case OPSTRING_MBSTRLEN: {
        // The length stops at the first NUL unit, so a register holding "ab", NUL, "cd" reports 2.
        const std::u16string_view text = CStringView(sr8);
        ir1 = static_cast<std::int64_t>(text.size());
        process.TraceOpcode(tag, u"String [%s] length = %d.", text, ir1);
        break;
    }
    case OPSTRING_STRCHR:
    case OPSTRING_MBSTRCHR:
    case OPSTRING_STRRCHR: {
        const std::u16string_view text = CStringView(sr8);
        ir1 = sub == OPSTRING_STRRCHR ? FindLastCode(text, code) : FindCode(text, code);
        process.TraceOpcode(tag, u"Find code[%04x] from [%s]. pos[%d]", static_cast<std::uint32_t>(code), text, ir1);
        break;
    }
    case OPSTRING_STRSTR:
    case OPSTRING_MBSTRSTR: {
        // sr8 is the text searched and sr7 the pattern looked for.
        const std::u16string_view text = CStringView(sr8);
        const std::u16string_view pattern = CStringView(sr7);
        ir1 = FindString(text, pattern);
        process.TraceOpcode(tag, u"Find string [%s] from [%s]. pos[%d]", pattern, text, ir1);
        break;
    }
    case OPSTRING_STRCMP: {
        ir1 = CompareStrings(CStringView(sr8), CStringView(sr7));
        process.TraceOpcode(tag, u"Compare string %s and %s. ret[%d]", CStringView(sr8), CStringView(sr7), ir1);
        break;
    }
    case OPSTRING_STRNCMP: {
        // The cast turns a negative length into a huge one, so -1 compares the texts to their
        // ends; a length of 0 gives 0, equal.
        const std::uint64_t count = static_cast<std::uint64_t>(ir8);
        ir1 = CompareStrings(CStringView(sr8), CStringView(sr7), count);
        process.TraceOpcode(tag, u"Compare string %s and %s len[%d]. ret[%d]", CStringView(sr8), CStringView(sr7),
                            count, ir1);
        break;
    }
    case OPSTRING_STRTOKEN: {
        // The position is an in-out variable of the script, and it is checked before sr1 is
        // touched: a wrong type throws with the old sr1 still in place. With "a,b" in sr8 and ","
        // in sr7, position 0 gives "a" and becomes 2; the next call gives "b" and sets -1, which
        // is the script's sign to stop.
        smart_ptr<variable> popped;
        process.PopArgument(popped);
        smart_ptr<variable> position = IntegerTarget(process, popped);
        std::int64_t p = position->GetInteger();
        const std::u16string delimiters(CStringView(sr7));
        sr1 = NextToken(CStringView(sr8), delimiters, p);
        position->SetInteger(p);
        process.TraceOpcode(tag, u"Token string. delimit[%s] result[%s]", delimiters, sr1);
        break;
    }
    case OPSTRING_SUBSTRING:
    case OPSTRING_MBSUBSTRING: {
        // The whole register is taken here, without the cut at a NUL. start and count receive the
        // values after the negative rules and serve the trace alone.
        const std::u16string text = sr8;
        std::int32_t start = 0, count = 0;
        sr1 = SubString(text, static_cast<std::int32_t>(ir8), static_cast<std::int32_t>(ir7), &start, &count);
        process.TraceOpcode(tag, u"Sub string %s (start %d count %d) is %s", text, start, count, sr1);
        break;
    }
    case OPSTRING_REPLACESTRING: {
        // The searched text is popped, while pattern and replacement come from sr8 and sr7.
        // Pattern and replacement end at their first NUL; the popped text is used whole.
        smart_ptr<variable> popped;
        process.PopArgument(popped);
        const std::u16string text = popped.Deref()->GetString();
        const std::u16string pattern(CStringView(sr8));
        const std::u16string replacement(CStringView(sr7));
        sr1 = ReplaceAll(text, pattern, replacement);
        process.TraceOpcode(tag, u"Replace string. [%s] to [%s].", pattern, replacement);
        break;
    }
    case OPSTRING_SPLITSTRING: {
        // The pop order is fixed: array reference, delimiters, text. The slot is read from the
        // reference itself, which is not followed, because the array is built at that heap slot.
        smart_ptr<variable> target, delimiterValue, textValue;
        process.PopArgument(target);
        const std::int32_t slot = target.Deref()->GetReference();
        process.PopArgument(delimiterValue);
        const std::u16string delimiters = delimiterValue.Deref()->GetString();
        process.PopArgument(textValue);
        const std::u16string text = textValue.Deref()->GetString();
        const std::vector<std::u16string> tokens = SplitTokens(text, delimiters);
        // The count is at least 1, since an empty text still yields one empty token.
        ir1 = static_cast<std::int64_t>(tokens.size());
        SetArrayFromStrings(process.GetHeap(), static_cast<std::uint32_t>(slot), tokens, VariableType_String);
        process.TraceOpcode(tag, u"Split string. delimit[%s] splitcnt[%d]", delimiters, ir1);
        break;
    }
    case OPSTRING_EXPANDSTRING:
    case OPSTRING_EXPANDSTRINGEX: {
        // The copy keeps the unexpanded text for the trace, even if the expansion or the store to
        // sr1 changes a register.
        const std::u16string text = sr8;
        std::u16string out;
        ExpandString(process, out, text, sub == OPSTRING_EXPANDSTRINGEX);
        // The expansion may have read sr1: it is replaced only now.
        sr1 = std::move(out);
        process.TraceOpcode(tag, u"Expand string [%s].", text);
        break;
    }
    case OPSTRING_STRINGPRINTFORMAT: {
        // The format is copied and the result built in a separate string, so sr1 keeps its old
        // text until PrintFormat has returned.
        const std::u16string format = sr8;
        std::u16string out;
        PrintFormat(process, out, format, static_cast<std::uint32_t>(ir8));
        sr1 = std::move(out);
        process.TraceOpcode(tag, u"String print format. result[%s]", sr1);
        break;
    }
    case OPSTRING_NUMBERFORMAT: {
        // The value is popped first, the number of decimals second; swapping the two pops would
        // exchange their meaning.
        smart_ptr<variable> value;
        process.PopArgument(value);
        std::int64_t decimals = 0;
        process.PopInt64(decimals);
        std::u16string out;
        FormatNumber(process, out, *value.Deref(), decimals);
        sr1 = std::move(out);
        process.TraceOpcode(tag, u"String format on number. result[%s]", sr1);
        break;
    }
    case OPSTRING_TRIMRIGHT:
    case OPSTRING_TRIMLEFT:
    case OPSTRING_TRIMBOTH: {
        const std::u16string text = sr8;
        std::u16string out;
        // The mode works like two bits, 1 for the left end and 2 for the right, so trimming both
        // ends is 3.
        const std::uint32_t mode = sub == OPSTRING_TRIMRIGHT ? 2 : sub == OPSTRING_TRIMLEFT ? 1 : 3;
        TrimString(process, out, text, mode);
        sr1 = std::move(out);
        process.TraceOpcode(tag,
                            sub == OPSTRING_TRIMRIGHT  ? u"Trim space string on right. result[%s]"
                            : sub == OPSTRING_TRIMLEFT ? u"Trim space string on left. result[%s]"
                                                       : u"Trim space string. result[%s]",
                            sr1);
        break;
    }
    case OPSTRING_CHARTOCODE: {
        // An index outside the text is not an error: CharToCode falls back to the first unit, and
        // an empty text gives 0.
        const std::int32_t index = static_cast<std::int32_t>(ir8);
        const std::u16string text = sr8;
        ir1 = CharToCode(text, index);
        process.TraceOpcode(tag, u"String character [%s](%d) = code[0x%04x].", text, index, ir1);
        break;
    }
    case OPSTRING_CODETOCHAR: {
        // Code 0 gives an empty string, not a string of length 1 holding a NUL.
        sr1 = code == 0 ? std::u16string() : std::u16string(1, code);
        process.TraceOpcode(tag, u"Code [0x%04x] to string.", static_cast<std::uint32_t>(code));
        break;
    }
    case OPSTRING_TOLOWER:
    case OPSTRING_TOUPPER: {
        // ir1 receives the converted unit, and the trace prints that result rather than the code
        // passed in.
        ir1 = sub == OPSTRING_TOLOWER ? ScriptToLower(code) : ScriptToUpper(code);
        process.TraceOpcode(tag, sub == OPSTRING_TOLOWER ? u"To lower character [%04x]" : u"To upper character [%04x]",
                            ir1);
        break;
    }
    default:
        // Both class groups are picked by range, so their opcodes must stay contiguous: 0x29 to
        // 0x35 test the unit in ir8, 0x36 to 0x3B the text in sr8. A new opcode placed inside a
        // range would be answered 0 until the test function knows it.
        if (sub >= OPSTRING_ISALPHA && sub <= OPSTRING_ISJAPANESE) {
            const bool yes = TestCharClass(sub, code);
            ir1 = yes ? 1 : 0;
            process.TraceOpcode(tag, u"Is %s code [0x%04x] ? %s", CharClassWord(sub), static_cast<std::uint32_t>(code),
                                Bool(yes));
        } else if (sub >= OPSTRING_ISSINGLEBYTESTRING && sub <= OPSTRING_ISJAPANESESTRING) {
            const std::u16string text = sr8;
            const bool yes = TestStringClass(sub, text);
            ir1 = yes ? 1 : 0;
            process.TraceOpcode(tag, u"Is %s string [%s] ? %s", StringClassWord(sub), text, Bool(yes));
        } else {
            // An unknown sub-operation is reported in the trace and leaves ir1 and sr1 as they
            // were; the script goes on.
            process.TracePrintf(4, u"OPSTRING_UNKNOWN", u"0x%02x is not string operand code.",
                                static_cast<std::uint32_t>(sub));
        }
        break;
    }
    return true;
}

void RegisterStringFamilies(CScriptProcess& process) {
    process.SetFamilyHandler(kStringFamilyPrefix, &Handle);
}
