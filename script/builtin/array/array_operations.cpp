/*
 * Implements the script array operations on the heap, where an array is a row of slot numbers and
 * each slot holds one element's value. Reversing, shuffling, rotating and filtering move slot
 * numbers and leave the values alone, while fill, range and sort write values through the existing
 * slots. Operations that add elements allocate a new slot for each one. The two-array operations
 * read the source through ElementValues before changing the destination, because both may be the
 * same array.
 */
#include "script/builtin/array/array_operations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "core/errors/exception.h"
#include "core/random/mersenne_twister.h"
#include "script/vm/array_helpers/array_helpers.h"
#include "script/vm/error_texts.h"
#include "script/vm/script_heap.h"

namespace {

std::int32_t ElementType(const variable& array) {
    return static_cast<std::int32_t>(array.GetSubType());
}

// The heap writes the number of the new slot into n. Until that number is stored in an array, the
// caller has to release it on failure.
std::int32_t AllocateCopy(CScriptHeap& heap, const variable& value) {
    std::int32_t n = -1;
    heap.Allocate(nullptr, &n, value);
    return n;
}

// Array lengths are 32-bit: a longer one is refused as a length the array
// cannot take, never cut to its low bits.
std::uint32_t CheckedLength(std::uint64_t length) {
    // Without this test a length of 4294967297 would be cut to 1, and the array would shrink
    // instead of failing.
    if (length > std::numeric_limits<std::uint32_t>::max())
        ThrowVariableError(ScriptError::ResizeArray);
    return static_cast<std::uint32_t>(length);
}

// The pointers lead to the element values themselves, not to copies, so SortScriptArray can write
// back through them.
std::vector<smart_ptr<variable>> ElementValues(CScriptHeap& heap, const variable& array) {
    std::vector<smart_ptr<variable>> values;
    values.reserve(array.GetLength());
    for (std::uint32_t i = 0; i < array.GetLength(); ++i)
        values.push_back(GetArrayElementValue(heap, array, i));
    return values;
}

// Appends copies of the values after the array's current elements.
void AppendCopies(CScriptHeap& heap, variable& array, const std::vector<smart_ptr<variable>>& values) {
    // Growing comes first, so a refused length fails before a copy is allocated. With 3 elements
    // and 2 values the length becomes 5 and the copies go to positions 3 and 4.
    const std::uint32_t n = array.GetLength();
    array.ResizeArray(CheckedLength(std::uint64_t{n} + values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        array.SetArrayElement(n + static_cast<std::int64_t>(i), AllocateCopy(heap, *values[i]));
}

bool ContainsEqual(const std::vector<smart_ptr<variable>>& list, const variable& value) {
    for (const smart_ptr<variable>& v : list)
        if (v->IsEqual(value))
            return true;
    return false;
}

// Keeps, in order, the elements whose presence in s matches keepFound.
std::uint32_t FilterScriptArray(CScriptHeap& heap, variable& d, const variable& s, bool keepFound) {
    // Read the source first: it may be the destination being reordered.
    const std::vector<smart_ptr<variable>> source = ElementValues(heap, s);
    const std::uint32_t n = d.GetLength();
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const smart_ptr<variable> value = GetArrayElementValue(heap, d, i);
        if (ContainsEqual(source, *value) != keepFound)
            continue;
        // Swapping, not overwriting, keeps each slot number in the array exactly once, so the
        // final resize drops just the rejected elements. Keeping b and d of [a, b, c, d] gives [b,
        // a, c, d], then [b, d, c, a], then [b, d]. As kept never passes i, elements still to be
        // examined are not moved.
        std::int32_t* data = d.GetArrayData();
        std::swap(data[kept], data[i]);
        ++kept;
    }
    d.ResizeArray(kept);
    return kept;
}

// A plain less-than is false for NaN on either side, which breaks the ordering std::sort requires.
// Here a number comes before NaN and two NaNs are equivalent.
bool FloatLess(double a, double b) {
    if (std::isnan(a))
        return false;
    return std::isnan(b) || a < b;
}

// Descending order swaps the arguments instead of negating the result, since a negated less-than
// would put equal values before each other, which std::sort does not allow. With FloatLess the
// swap also puts NaN first.
template <class T, class Less> void SortValues(std::vector<T>& values, bool descending, Less less) {
    if (descending)
        std::sort(values.begin(), values.end(), [&](const T& a, const T& b) { return less(b, a); });
    else
        std::sort(values.begin(), values.end(), less);
}

} // namespace

smart_ptr<variable> FindOneDimensionalArray(CScriptHeap& heap, std::int32_t number) {
    smart_ptr<variable> v = number < 0 ? smart_ptr<variable>() : heap.GetValue(number, std::nothrow);
    if (!v || v->GetType() != VariableType_Array)
        return smart_ptr<variable>();
    const std::int32_t type = ElementType(*v);
    if (type != VariableType_Integer && type != VariableType_Float && type != VariableType_String)
        return smart_ptr<variable>();
    return v;
}

// The array gives the slot number of element i and the heap gives the value in that slot. It is
// the live value, so assigning through the pointer changes the array.
smart_ptr<variable> GetArrayElementValue(CScriptHeap& heap, const variable& array, std::uint32_t i) {
    smart_ptr<variable> v = heap.GetValue(array.GetArrayElement(i), std::nothrow);
    if (!v)
        throw smart_ptr_exception(1);
    return v;
}

// Only the field matching the type is filled; the others keep their defaults, so a reader must
// look at type first.
ScriptScalar ReadScalar(const variable& value, std::int32_t type) {
    ScriptScalar s;
    s.type = type;
    if (type == VariableType_Integer)
        s.integer = value.GetInteger();
    else if (type == VariableType_Float)
        s.real = value.GetFloat();
    else
        s.text = value.GetString();
    return s;
}

ScriptScalar DefaultScalar(std::int32_t type) {
    ScriptScalar s;
    s.type = type;
    return s;
}

variable MakeDefaultElement(std::int32_t type) {
    if (type == VariableType_Float)
        return variable(0.0);
    if (type == VariableType_String)
        return variable(u"");
    return variable(std::int64_t{0});
}

// A negative start counts back from the end and stops at 0: in 10 elements, start -3 with count 2
// gives [7, 9), and start -20 begins at 0. A negative count is replaced by n, so start -3 with
// count -1 sums to 17 and is clamped to [7, 10).
ArraySlice GetArraySlice(std::int64_t start, std::int64_t count, std::uint32_t n) {
    const std::int64_t length = n;
    if (start >= length)
        return {};
    const std::int64_t s = start >= 0 ? start : (start > -length ? start + length : 0);
    if (count < 0)
        count = length;
    // The end is computed in 32 bits, as the length is.
    const std::uint32_t sum =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(s) + static_cast<std::uint64_t>(count));
    ArraySlice slice;
    slice.begin = static_cast<std::uint32_t>(s);
    // The sum can wrap: start 2 with count 4294967295 gives 1. The max then lifts the end back to
    // begin, so the slice is empty and never inverted.
    slice.end = std::max(slice.begin, std::min(n, sum));
    return slice;
}

void ResizeScriptArray(CScriptHeap& heap, variable& array, std::int64_t length) {
    const std::uint32_t n = array.GetLength();
    if (length < 0 || length == n)
        return;
    const std::uint32_t target = CheckedLength(static_cast<std::uint64_t>(length));
    array.ResizeArray(target);
    // Growing from 3 to 5 allocates 2 default elements and writes their slot numbers from position
    // 3 on. The data pointer is fetched after the resize, which may move the storage.
    if (target > n)
        heap.AllocateElements(target - n, array.GetArrayData() + n, MakeDefaultElement(ElementType(array)));
}

// Emptying first makes AppendCopies start at position 0. The caller's pointers must keep the
// values alive, since they may come from the array being emptied.
void SetScriptArray(CScriptHeap& heap, variable& array, const std::vector<smart_ptr<variable>>& values) {
    array.ResizeArray(0);
    AppendCopies(heap, array, values);
}

// With 5 elements, start -2 and count 3, s is 3: two values go to positions 3 and 4, the third is
// popped and dropped, and the answer is 2. The array never grows.
std::int64_t SetScriptArrayFrom(CScriptHeap& heap, variable& array, std::int64_t start, std::uint32_t count,
                                const std::function<smart_ptr<variable>()>& pop) {
    const std::int64_t n = array.GetLength();
    // Where the first value goes; n when the start is past the end.
    const std::int64_t s = start >= n ? n : (start >= 0 ? start : (start > -n ? start + n : 0));
    std::int64_t assigned = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const smart_ptr<variable> value = pop();
        const std::int64_t position = s + k;
        if (position >= array.GetLength())
            continue;
        *GetArrayElementValue(heap, array, static_cast<std::uint32_t>(position)) = *value;
        ++assigned;
    }
    return assigned;
}

std::uint32_t PushScriptArray(CScriptHeap& heap, variable& array, const variable& value) {
    const std::uint32_t n = array.GetLength();
    // Allocating before the array grows means that a failed allocation leaves the array unchanged.
    const std::int32_t slot = AllocateCopy(heap, value);
    try {
        array.ResizeArray(CheckedLength(std::uint64_t{n} + 1));
    } catch (...) {
        // The slot belongs to no array yet, so a failed resize has to give it back here or it
        // would leak.
        heap.Release(slot);
        throw;
    }
    array.SetArrayElement(n, slot);
    return n + 1;
}

// Only slot numbers rotate: adding 9 to [1, 2, 3] gives [1, 2, 3, 9], then [9, 1, 2, 3].
std::uint32_t InsertFrontScriptArray(CScriptHeap& heap, variable& array, const variable& value) {
    const std::uint32_t length = PushScriptArray(heap, array, value);
    std::int32_t* data = array.GetArrayData();
    std::rotate(data, data + length - 1, data + length);
    return length;
}

ScriptScalar PopScriptArray(CScriptHeap& heap, variable& array) {
    const std::uint32_t n = array.GetLength();
    // Without this test n - 1 would wrap to 4294967295.
    if (n == 0)
        return DefaultScalar(ElementType(array));
    ScriptScalar value = ReadScalar(*GetArrayElementValue(heap, array, n - 1), ElementType(array));
    array.ResizeArray(n - 1);
    return value;
}

ScriptScalar RemoveFrontScriptArray(CScriptHeap& heap, variable& array) {
    const std::uint32_t n = array.GetLength();
    if (n == 0)
        return DefaultScalar(ElementType(array));
    ScriptScalar value = ReadScalar(*GetArrayElementValue(heap, array, 0), ElementType(array));
    // Rotate the first slot to the end, where the resize lets go of it.
    std::int32_t* data = array.GetArrayData();
    // [7, 8, 9] becomes [8, 9, 7], and the resize to 2 removes the 7.
    std::rotate(data, data + 1, data + n);
    array.ResizeArray(n - 1);
    return value;
}

void FillScriptArray(CScriptHeap& heap, variable& array, const variable& value, std::int64_t start,
                     std::int64_t count) {
    const ArraySlice slice = GetArraySlice(start, count, array.GetLength());
    for (std::uint32_t i = slice.begin; i < slice.end; ++i)
        *GetArrayElementValue(heap, array, i) = value;
}

bool RangeScriptArray(CScriptHeap& heap, variable& array, const variable& first, const variable& step,
                      std::int64_t start, std::int64_t count) {
    const std::int32_t type = ElementType(array);
    if (type == VariableType_String)
        return false;
    const ArraySlice slice = GetArraySlice(start, count, array.GetLength());
    if (type == VariableType_Integer) {
        // Unsigned terms wrap on overflow, where signed ones would be undefined. A negative step
        // still works: from 10 with step -3 the terms are 10, 7 and 4.
        std::uint64_t term = static_cast<std::uint64_t>(first.GetInteger());
        const std::uint64_t delta = static_cast<std::uint64_t>(step.GetInteger());
        for (std::uint32_t i = slice.begin; i < slice.end; ++i, term += delta)
            GetArrayElementValue(heap, array, i)->SetInteger(static_cast<std::int64_t>(term));
    } else {
        const double a = first.GetFloat(), d = step.GetFloat();
        // Each term comes from its own index rather than from repeated addition, so rounding
        // errors do not pile up. First 1.5 with step 0.5 gives 1.5, 2.0, 2.5.
        for (std::uint32_t i = slice.begin; i < slice.end; ++i)
            GetArrayElementValue(heap, array, i)->SetFloat(static_cast<double>(i - slice.begin) * d + a);
    }
    return true;
}

void ReverseScriptArray(variable& array) {
    std::int32_t* data = array.GetArrayData();
    std::reverse(data, data + array.GetLength());
}

std::int64_t SearchScriptArray(CScriptHeap& heap, const variable& array, const variable& value) {
    for (std::uint32_t i = 0; i < array.GetLength(); ++i)
        if (GetArrayElementValue(heap, array, i)->IsEqual(value))
            return i;
    return -1;
}

bool SumScriptArray(CScriptHeap& heap, const variable& array, ScriptScalar& sum) {
    const std::int32_t type = ElementType(array);
    sum = DefaultScalar(type);
    if (type == VariableType_String)
        return false;
    // Integers are summed unsigned so that overflow wraps instead of being undefined. For a float
    // array total stays 0 and the result is in sum.real.
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < array.GetLength(); ++i) {
        const smart_ptr<variable> v = GetArrayElementValue(heap, array, i);
        if (type == VariableType_Integer)
            total += static_cast<std::uint64_t>(v->GetInteger());
        else
            sum.real += v->GetFloat();
    }
    sum.integer = static_cast<std::int64_t>(total);
    return true;
}

std::int64_t FindBestScriptArray(CScriptHeap& heap, const variable& array, bool largest, ScriptScalar& value) {
    const std::int32_t type = ElementType(array);
    value = DefaultScalar(type);
    if (array.GetLength() == 0)
        return -1;
    // Element 0 is the first candidate, and the strict comparisons below keep the earlier index on
    // a tie: the largest of [4, 9, 9] is at index 1.
    std::int64_t best = 0;
    value = ReadScalar(*GetArrayElementValue(heap, array, 0), type);
    for (std::uint32_t i = 1; i < array.GetLength(); ++i) {
        ScriptScalar c = ReadScalar(*GetArrayElementValue(heap, array, i), type);
        bool better;
        if (type == VariableType_Integer)
            better = largest ? c.integer > value.integer : c.integer < value.integer;
        else if (type == VariableType_Float)
            better = largest ? c.real > value.real : c.real < value.real;
        else
            better = largest ? c.text > value.text : c.text < value.text;
        if (better) {
            value = std::move(c);
            best = i;
        }
    }
    return best;
}

bool RandomScriptArrayElement(CScriptHeap& heap, const variable& array, CRandomDistribution& random,
                              ScriptScalar& value) {
    const std::int32_t type = ElementType(array);
    if (array.GetLength() == 0) {
        value = DefaultScalar(type);
        return false;
    }
    value = ReadScalar(*GetArrayElementValue(heap, array, random.NextBelow(array.GetLength())), type);
    return true;
}

// A Fisher-Yates shuffle on a copy of the slot numbers: position i takes one of the slots from i
// to n - 1 and is then final. NextBelow is called n times, also for the last position with bound
// 1; skipping that call could shift later draws from the same generator.
void ShuffleScriptArray(variable& array, CRandomDistribution& random) {
    const std::uint32_t n = array.GetLength();
    std::vector<std::int32_t> slots(array.GetArrayData(), array.GetArrayData() + n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t j = i + random.NextBelow(n - i);
        if (j != i)
            std::swap(slots[i], slots[j]);
    }
    std::copy(slots.begin(), slots.end(), array.GetArrayData());
}

void SortScriptArray(CScriptHeap& heap, variable& array, bool descending) {
    const std::int32_t type = ElementType(array);
    // Values are read out, sorted and written back into the same elements, so slot numbers keep
    // their places. All reads finish before the first write, so a failed conversion leaves the old
    // order.
    const std::vector<smart_ptr<variable>> elements = ElementValues(heap, array);
    if (type == VariableType_Integer) {
        std::vector<std::int64_t> values;
        values.reserve(elements.size());
        for (const auto& e : elements)
            values.push_back(e->GetInteger());
        SortValues(values, descending, std::less<std::int64_t>());
        for (std::size_t i = 0; i < values.size(); ++i)
            elements[i]->SetInteger(values[i]);
    } else if (type == VariableType_Float) {
        std::vector<double> values;
        values.reserve(elements.size());
        for (const auto& e : elements)
            values.push_back(e->GetFloat());
        SortValues(values, descending, FloatLess);
        for (std::size_t i = 0; i < values.size(); ++i)
            elements[i]->SetFloat(values[i]);
    } else {
        std::vector<std::u16string> values;
        values.reserve(elements.size());
        for (const auto& e : elements)
            values.push_back(e->GetString());
        // Strings are ordered by UTF-16 code unit, not by locale: Z comes before a, and 10 before
        // 9.
        SortValues(values, descending, std::less<std::u16string>());
        for (std::size_t i = 0; i < values.size(); ++i)
            elements[i]->SetString(values[i]);
    }
}

std::uint32_t CloneScriptArray(CScriptHeap& heap, variable& d, const variable& s) {
    const std::vector<smart_ptr<variable>> source = ElementValues(heap, s);
    SetScriptArray(heap, d, source);
    return d.GetLength();
}

// The snapshot fixes what is appended before d grows, so joining [1, 2] with itself gives [1, 2,
// 1, 2].
std::uint32_t JoinScriptArray(CScriptHeap& heap, variable& d, const variable& s) {
    const std::vector<smart_ptr<variable>> source = ElementValues(heap, s);
    AppendCopies(heap, d, source);
    return d.GetLength();
}

std::uint32_t MergeScriptArray(CScriptHeap& heap, variable& d, const variable& s) {
    const std::vector<smart_ptr<variable>> source = ElementValues(heap, s);
    std::vector<smart_ptr<variable>> list = ElementValues(heap, d);
    std::vector<smart_ptr<variable>> added;
    for (const smart_ptr<variable>& v : source) {
        if (ContainsEqual(list, *v))
            continue;
        // Adding to list as well makes a value repeated in the source count once, while duplicates
        // already in d stay: merging [2, 3, 3] into [1, 2, 2] gives [1, 2, 2, 3].
        list.push_back(v);
        added.push_back(v);
    }
    AppendCopies(heap, d, added);
    return d.GetLength();
}

// Removes all matches, not just the first: [1, 2, 3, 2] without [2] leaves [1, 3].
std::uint32_t ExcludeScriptArray(CScriptHeap& heap, variable& d, const variable& s) {
    return FilterScriptArray(heap, d, s, false);
}

// Duplicates in d survive even when s has the value once: [1, 2, 2, 3] with [2, 3] leaves [2, 2,
// 3].
std::uint32_t IntersectScriptArray(CScriptHeap& heap, variable& d, const variable& s) {
    return FilterScriptArray(heap, d, s, true);
}

// The values go to a local list first, so out is cleared only after the read has succeeded.
// Negative values wrap: -1 becomes 4294967295.
bool GetIntegerArray(CScriptHeap& heap, std::vector<std::uint32_t>& out, std::uint32_t arrayNumber) {
    std::vector<std::int32_t> values;
    if (!GetIntegersFromArray(heap, arrayNumber, values))
        return false;
    out.clear();
    out.reserve(values.size());
    for (const std::int32_t value : values)
        out.push_back(static_cast<std::uint32_t>(value));
    return true;
}
