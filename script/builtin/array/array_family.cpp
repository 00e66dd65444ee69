/*
 * Runs one array instruction of the script machine: it reads the sub-operation byte, takes
 * operands from registers and stack, calls the heap array functions and puts the answer in a
 * register. Length and copy take any slot number, the two-array operations go to TwoArrays, and
 * the rest share one array checked by RequireArray. An ArrayCall carries the process, context,
 * heap and instruction code through all of them. The order in which operands are popped is part of
 * the instruction's format and must not be rearranged.
 */
#include "script/builtin/array/array_family.h"

#include <vector>

#include "core/errors/exception.h"
#include "script/builtin/array/array_operations.h"
#include "script/builtin/copy/value_copy.h"
#include "script/builtin/family_support.h"
#include "script/vm/process/script_process.h"

namespace {

using builtin_support::Low32;
using builtin_support::PopValue;

constexpr std::uint32_t kCopyFailed = 0x8EFF0361;
constexpr std::uint32_t kNotOneDimensional = 0x8EFF0381;
constexpr std::uint32_t kDifferentTypes = 0x8EFF0382;
constexpr std::uint32_t kTypeNotSupported = 0x8EFF0383;

// The scalar's type picks the result register, and only that one is written. A type other than
// float or string goes to ir1 as an integer.
void Store(register_script& context, const ScriptScalar& value) {
    if (value.type == VariableType_Float)
        context.Float(0) = value.real;
    else if (value.type == VariableType_String)
        context.String(0) = value.text;
    else
        context.Integer(SCRIPT_REG_IR1) = value.integer;
}

class ArrayCall {
public:
    // The sub-operation fills the low byte below the family prefix, so prefix 0xA4 with operation
    // 0x12 gives code 0xA412, which errors and traces use to name the instruction.
    ArrayCall(CScriptProcess& process, std::uint8_t operation)
        : m_process(process), m_context(process.GetCurrentContext()), m_heap(process.GetHeap()),
          m_code(static_cast<std::uint16_t>(kArrayFamilyPrefix << 8 | operation)) {}

    std::int64_t& Ir1() { return m_context.Integer(SCRIPT_REG_IR1); }
    std::int64_t Ir7() { return m_context.Integer(SCRIPT_REG_IR1 + 6); }
    std::int64_t Ir8() { return m_context.Integer(SCRIPT_REG_IR1 + 7); }
    std::int32_t Rap() { return Low32(m_context.Integer(SCRIPT_REG_RAP)); }

    // The array named by rap; a raised error when it is not one-dimensional.
    smart_ptr<variable> RequireArray(std::int32_t number) {
        smart_ptr<variable> array = FindOneDimensionalArray(m_heap, number);
        if (array.IsEmpty()) {
            // Callers dereference the answer without a test, so this path must not return: if the
            // raise comes back, the throw below ends the call.
            m_process.RaiseCommandError(m_code, kNotOneDimensional, number);
            throw smart_ptr_exception(1); // reached only when the code has no text
        }
        return array;
    }

    template <class... Args> void Trace(const char16_t* format, const Args&... args) {
        m_process.TraceOpcode(m_code, format, args...);
    }
    void TraceUnsupported(std::int32_t number) { m_process.TraceCommandCode(m_code, kTypeNotSupported, number); }

    CScriptProcess& m_process;
    register_script& m_context;
    CScriptHeap& m_heap;
    std::uint16_t m_code;
};

// The destination is checked before the source, so when both slots are unusable the error names
// the destination. Element types must match exactly: integer and float arrays are refused rather
// than converted, before the destination is touched.
void TwoArrays(ArrayCall& call, std::uint8_t operation) {
    const std::int32_t d = call.Rap(), s = Low32(call.Ir8());
    const smart_ptr<variable> dst = call.RequireArray(d);
    const smart_ptr<variable> src = call.RequireArray(s);
    if (dst->GetSubType() != src->GetSubType()) {
        call.m_process.RaiseCommandError(call.m_code, kDifferentTypes, d, s);
        return;
    }
    CScriptHeap& heap = call.m_heap;
    switch (operation) {
    case 0x26:
        call.Ir1() = CloneScriptArray(heap, *dst, *src);
        call.Trace(u"Clone array value. dest[%d] src[%d]", d, s);
        break;
    case 0x27:
        call.Ir1() = JoinScriptArray(heap, *dst, *src);
        call.Trace(u"Join array value. dest[%d] src[%d]", d, s);
        break;
    case 0x28:
        call.Ir1() = MergeScriptArray(heap, *dst, *src);
        call.Trace(u"Merge array value. dest[%d] src[%d]", d, s);
        break;
    case 0x29:
        call.Ir1() = ExcludeScriptArray(heap, *dst, *src);
        call.Trace(u"Exclude array value. dest[%d] src[%d]", d, s);
        break;
    // ExecuteArrayOperation lets nothing above 0x2A through, so only the intersection arrives
    // here.
    default:
        call.Ir1() = IntersectScriptArray(heap, *dst, *src);
        call.Trace(u"Intersect array value. dest[%d] src[%d]", d, s);
        break;
    }
}

} // namespace

// Answers true whenever it returns, also for an unknown sub-operation, which is traced and
// otherwise ignored.
bool ExecuteArrayOperation(CScriptProcess& process, std::int32_t*) {
    const std::uint8_t operation = process.GetCurrentContext().FetchByte();
    if (operation < 0x10 || operation > 0x2A) {
        process.TracePrintf(4, u"OPARRAY_UNKNOWN", u"0x%02x is not array operand code.", operation);
        return true;
    }
    ArrayCall call(process, operation);
    CScriptHeap& heap = call.m_heap;
    const std::int32_t number = call.Rap();

    if (operation == 0x10) {
        // A negative number never reaches the heap. A slot without a value gives 0xFFFFFFFF, which
        // ir1 holds as 4294967295 and not as -1.
        const smart_ptr<variable> value = number < 0 ? smart_ptr<variable>() : heap.GetValue(number, std::nothrow);
        call.Ir1() = value ? static_cast<std::int64_t>(value->GetLength()) : std::int64_t{0xFFFFFFFF};
        call.Trace(u"Get array length. length[%lld].", call.Ir1());
        return true;
    }
    if (operation == 0x11) {
        const std::int32_t source = Low32(call.Ir8());
        if (!CopyHeapValue(heap, number, source))
            process.RaiseCommandError(call.m_code, kCopyFailed, source, number);
        call.Trace(u"Copy array variable. dest[%d] src[%d]", number, source);
        return true;
    }
    if (operation >= 0x26) {
        TwoArrays(call, operation);
        return true;
    }

    // The reference below points into holder, so holder has to stay in scope until the switch is
    // done.
    const smart_ptr<variable> holder = call.RequireArray(number);
    variable& array = *holder;
    register_script& context = call.m_context;
    switch (operation) {
    case 0x12:
        ResizeScriptArray(heap, array, call.Ir8());
        call.Ir1() = call.Ir8();
        call.Trace(u"Resize array size. length[%lld]", call.Ir8());
        break;
    case 0x13: {
        // The count is the low 32 bits of ir8. The value popped first becomes element 0.
        const std::uint32_t count = static_cast<std::uint32_t>(call.Ir8());
        // Every value is taken before the array changes, so a short stack
        // leaves the array as it was.
        std::vector<smart_ptr<variable>> values;
        for (std::uint32_t i = 0; i < count; ++i)
            values.push_back(PopValue(process));
        SetScriptArray(heap, array, values);
        call.Ir1() = call.Ir8();
        call.Trace(u"Set array value. length[%lld]", call.Ir8());
        break;
    }
    case 0x14:
        // The lambda pops one value per call, and it is called for all count values, even those
        // past the array's end, so the stack use does not depend on the array's length. ir1 gets
        // the number assigned.
        call.Ir1() = SetScriptArrayFrom(heap, array, call.Ir7(), static_cast<std::uint32_t>(call.Ir8()),
                                        [&] { return PopValue(process); });
        call.Trace(u"Set array value.");
        break;
    case 0x15:
        // The popped pointer is a temporary that lasts to the end of the statement, long enough
        // for the push to copy its value. ir1 receives the new length.
        call.Ir1() = PushScriptArray(heap, array, *PopValue(process));
        call.Trace(u"Push value to array.");
        break;
    case 0x16:
        // An empty array still sets the register of its element type, to 0, 0.0 or an empty
        // string.
        Store(context, PopScriptArray(heap, array));
        call.Trace(u"Pop value from array.");
        break;
    case 0x17:
        call.Ir1() = InsertFrontScriptArray(heap, array, *PopValue(process));
        call.Trace(u"Shift value to array.");
        break;
    case 0x18:
        Store(context, RemoveFrontScriptArray(heap, array));
        call.Trace(u"Unshift value from array.");
        break;
    case 0x19: {
        const smart_ptr<variable> value = PopValue(process);
        std::int64_t start = 0, count = 0;
        process.PopInt64(start);
        process.PopInt64(count);
        FillScriptArray(heap, array, *value, start, count);
        call.Trace(u"Fill value in array. start[%lld] num[%lld]", start, count);
        break;
    }
    case 0x1A: {
        // Operands come off as first term, step, start and count. All four are popped before a
        // string array is reported as unsupported, so that case uses the stack like any other.
        const smart_ptr<variable> first = PopValue(process);
        const smart_ptr<variable> step = PopValue(process);
        std::int64_t start = 0, count = 0;
        process.PopInt64(start);
        process.PopInt64(count);
        if (!RangeScriptArray(heap, array, *first, *step, start, count))
            call.TraceUnsupported(number);
        call.Trace(u"Range value in array. start[%lld] num[%lld]", start, count);
        break;
    }
    case 0x1B:
        ReverseScriptArray(array);
        call.Trace(u"Reverse array value.");
        break;
    case 0x1C:
        call.Ir1() = SearchScriptArray(heap, array, *PopValue(process));
        call.Trace(u"Serach value from array. index[%d]", Low32(call.Ir1()));
        break;
    case 0x1D: {
        // A string array is reported and still stores its empty sum, so sr1 does not keep an old
        // value.
        ScriptScalar sum;
        if (!SumScriptArray(heap, array, sum))
            call.TraceUnsupported(number);
        Store(context, sum);
        call.Trace(u"Sum array value.");
        break;
    }
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x21: {
        // 0x1E and 0x1F look for the largest element, 0x20 and 0x21 for the smallest; the even
        // code of each pair answers the value, the odd one the index. An empty array gives the
        // type's default value and index -1.
        const bool largest = operation <= 0x1F;
        ScriptScalar value;
        const std::int64_t index = FindBestScriptArray(heap, array, largest, value);
        if (operation == 0x1E || operation == 0x20) {
            Store(context, value);
            call.Trace(largest ? u"Get max value." : u"Get min value.");
        } else {
            call.Ir1() = index;
            call.Trace(largest ? u"Get max index value. index[%d]" : u"Get min index value. index[%d]", Low32(index));
        }
        break;
    }
    case 0x22: {
        CRandomDistribution& random = process.GetRandom();
        ScriptScalar value;
        // With nothing to draw, value holds the default element, and the store below still runs.
        if (!RandomScriptArrayElement(heap, array, random, value))
            process.TracePrintf(4, process.GetOpcodeName(call.m_code), u"no value to draw");
        Store(context, value);
        call.Trace(u"Get rand value from array.");
        break;
    }
    case 0x23:
        ShuffleScriptArray(array, process.GetRandom());
        call.Trace(u"Shuffle value in array.");
        break;
    case 0x24:
        SortScriptArray(heap, array, false);
        call.Trace(u"Sort value in array.");
        break;
    case 0x25:
        SortScriptArray(heap, array, true);
        call.Trace(u"Sort value in array for reverse.");
        break;
    default:
        break;
    }
    return true;
}
