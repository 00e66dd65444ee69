/*
 * Turns script values into tagged text and reads that text back into existing slots.
 * SerializeHeapValue runs a Writer that recurses through arrays and objects and appends to the
 * caller's string, under limits on depth, values and characters. UnserializeHeapValue runs a
 * Reader that walks the same grammar over a position owned by the caller, with the ReadSerial
 * functions as its tokenizer. Those move the position only on success, so a refused token can be
 * reported without losing the place.
 */
#include "script/builtin/copy/value_text.h"

#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/text/format.h"
#include "core/text/wide_string.h"
#include "script/builtin/copy/value_copy.h"
#include "script/vm/error_texts.h"
#include "script/vm/script_heap.h"
#include "script/vm/variable.h"

namespace {

// Values written per call before the writer stops following containers:
// shared slots let a small heap describe an exponentially large tree.
constexpr std::uint64_t kSerialValueBudget = std::uint64_t{1} << 24;

// Digits come out lowest first and are pushed in reverse. The buffer holds 20 because the largest
// 64-bit value, 18446744073709551615, has 20 digits; the do-while makes 0 print as "0".
void AppendDecimal(std::u16string& out, std::uint64_t n) {
    char16_t digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count > 0)
        out.push_back(digits[--count]);
}

// Tag i and name "hp" give "i:2:hp:". The length in front lets the reader take a name that itself
// contains ':'.
void AppendHeader(std::u16string& out, char16_t tag, const std::u16string& name) {
    out.push_back(tag);
    out.push_back(u':');
    AppendDecimal(out, name.size());
    out.push_back(u':');
    out.append(name);
    out.push_back(u':');
}

// An array with an empty name holding the unnamed integers 7 and 9 becomes
// "a:0::2:{i:0::7;i:0::9;}". Records follow one another without a separator, since a record ends
// in its own ';' or '}'.
class Writer {
public:
    Writer(CScriptHeap& heap, std::u16string& out) : m_heap(heap), m_out(out), m_start(out.size()) {}

    bool Write(std::int32_t slot, int depth) {
        smart_ptr<variable> holder = slot < 0 ? smart_ptr<variable>() : m_heap.GetValue(slot, std::nothrow);
        if (!holder) {
            // An absent value still yields a record, because the parent has already written its
            // element count.
            m_out += u"e;";
            return true;
        }
        const variable& v = *holder;
        const bool container = v.GetType() == VariableType_Array || v.GetType() == VariableType_Object;
        // Past the depth, on a loop or over the budget a container is written
        // as "e;", which keeps its parent's count right. A long text shared by
        // many slots multiplies too, so past the text budget every value is.
        if ((container && (depth >= kHeapValueDepthLimit || OnPath(slot) || m_written >= kSerialValueBudget)) ||
            m_out.size() - m_start >= kSerialTextBudget) {
            m_out += u"e;";
            return true;
        }
        // Counts leaves as well as containers, but reaching the value budget stops containers
        // alone; leaves go on until the text limit.
        ++m_written;
        std::u16string name;
        m_heap.GetName(slot, name);
        switch (v.GetType()) {
        case VariableType_Integer:
            AppendHeader(m_out, u'i', name);
            m_out += Format(u"%lld", v.GetInteger());
            m_out.push_back(u';');
            return true;
        case VariableType_Float: {
            AppendHeader(m_out, u'f', name);
            const double d = v.GetFloat();
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            static const char16_t hex[] = u"0123456789abcdef";
            // Shifting puts the lowest byte first whatever the machine's byte order: 1.0 has the
            // bits 0x3FF0000000000000 and is written "000000000000f03f".
            for (int i = 0; i < 8; ++i) {
                const unsigned byte = static_cast<unsigned>(bits >> (8 * i)) & 0xFF;
                m_out.push_back(hex[byte >> 4]);
                m_out.push_back(hex[byte & 15]);
            }
            m_out.push_back(u';');
            return true;
        }
        case VariableType_String: {
            AppendHeader(m_out, u's', name);
            const std::u16string text = v.GetString();
            // The count makes escaping unnecessary: "a;b" is written as "3:a;b;".
            AppendDecimal(m_out, text.size());
            m_out.push_back(u':');
            m_out.append(text);
            m_out.push_back(u';');
            return true;
        }
        case VariableType_Bytes:
        case VariableType_Reference:
            // The reader passes over "e;" without touching its target, so for bytes and references
            // the target slot keeps what it already holds.
            m_out += u"e;";
            return true;
        case VariableType_Array:
        case VariableType_Object: {
            const bool array = v.GetType() == VariableType_Array;
            AppendHeader(m_out, array ? u'a' : u'o', name);
            // The numbers are copied: writing never changes the heap, but the
            // list must not be read through a value that could move.
            const std::int32_t* data = array ? v.GetArrayData() : v.GetObjectData();
            const std::vector<std::int32_t> elements(data, data + v.GetLength());
            AppendDecimal(m_out, elements.size());
            m_out += u":{";
            // The slot is on the path only while its elements are written. A slot shared by two
            // siblings is therefore written twice, and only one found inside itself counts as a
            // loop.
            m_path.push_back(slot);
            for (std::int32_t element : elements)
                Write(element, depth + 1);
            m_path.pop_back();
            m_out.push_back(u'}');
            return true;
        }
        default:
            return false;
        }
    }

private:
    // A linear search stays short: containers stop at the depth limit, so the path never exceeds
    // 256 slots.
    bool OnPath(std::int32_t slot) const {
        for (std::int32_t s : m_path)
            if (s == slot)
                return true;
        return false;
    }

    CScriptHeap& m_heap;
    std::u16string& m_out;
    const std::size_t m_start;
    std::vector<std::int32_t> m_path;
    std::uint64_t m_written = 0;
};

// Optional "-", digits, terminator; refused when the value leaves 64 bits.
bool ReadSerialInt64(const char16_t*& position, const char16_t* end, std::int64_t& value, char16_t terminator) {
    const char16_t* p = position;
    const bool negative = p != end && *p == u'-';
    if (negative)
        ++p;
    std::uint64_t magnitude;
    if (!ReadSerialUInt64(p, end, magnitude, terminator))
        return false;
    // Negative numbers reach one further: "-9223372036854775808" is accepted, the same digits
    // without the sign are not.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    if (magnitude > limit)
        return false;
    // Negated while still unsigned, where wrap-around is defined; a magnitude of 2^63 has no
    // positive std::int64_t to negate.
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    position = p;
    return true;
}

// Holds the caller's position by reference, so text consumed by nested reads is visible to the
// parent and, after a failure, to the caller. Leaf values are stored as soon as their record is
// parsed, and a later failure does not undo them.
class Reader {
public:
    Reader(CScriptHeap& heap, const char16_t*& position, const char16_t* end)
        : m_heap(heap), m_pos(position), m_end(end) {}

    bool Read(std::int32_t slot, int depth) {
        // The writer opens its last container at depth 255, whose elements sit at depth 256; that
        // is still accepted here.
        if (slot < 0 || m_pos == m_end || depth > kHeapValueDepthLimit)
            return false;
        smart_ptr<variable> holder = m_heap.GetValue(slot, std::nothrow);
        if (!holder)
            return false;
        variable& target = *holder;
        std::u16string name;
        switch (*m_pos) {
        case u'e':
            ++m_pos;
            return ExpectSerialChar(m_pos, m_end, u';');
        case u'i': {
            ++m_pos;
            std::int64_t value;
            // The name is parsed to get past it and is not compared with the slot's own name.
            if (!Header(name) || !ReadSerialInt64(m_pos, m_end, value, u';'))
                return false;
            target.SetInteger(value);
            return true;
        }
        case u'f': {
            ++m_pos;
            double value;
            if (!Header(name) || !ReadSerialFloat(m_pos, m_end, value, u';'))
                return false;
            target.SetFloat(value);
            return true;
        }
        case u's': {
            ++m_pos;
            std::u16string text;
            if (!Header(name) || !ReadSerialCountedText(m_pos, m_end, text, u';'))
                return false;
            target.SetString(text);
            return true;
        }
        case u'a':
        case u'o': {
            const bool array = *m_pos == u'a';
            ++m_pos;
            std::uint32_t count;
            if (!Header(name) || !ReadSerialUInt32(m_pos, m_end, count, u':'))
                return false;
            if (target.GetType() != (array ? VariableType_Array : VariableType_Object))
                ThrowVariableError(array ? ScriptError::GetArrayElement : ScriptError::GetObjectData);
            // Fewer records than elements is accepted and leaves the rest of the target as it was.
            if (count > target.GetLength() || !ExpectSerialChar(m_pos, m_end, u'{'))
                return false;
            for (std::uint32_t i = 0; i < count; ++i) {
                // Read the number afresh: a nested read never resizes, but
                // the target may hold itself.
                const std::int32_t element = array ? target.GetArrayElement(i) : target.GetObjectData()[i];
                if (!Read(element, depth + 1))
                    return false;
            }
            return ExpectSerialChar(m_pos, m_end, u'}');
        }
        case u'r': {
            // The writer above emits no 'r' record; the reader takes one as a single value in
            // braces, read into the slot the target refers to.
            ++m_pos;
            if (!Header(name) || !ExpectSerialChar(m_pos, m_end, u'{'))
                return false;
            if (!Read(target.GetReference(), depth + 1))
                return false;
            return ExpectSerialChar(m_pos, m_end, u'}');
        }
        default:
            return false;
        }
    }

private:
    // ":" then the counted name, which only has to be well formed.
    bool Header(std::u16string& name) {
        return ExpectSerialChar(m_pos, m_end, u':') && ReadSerialCountedText(m_pos, m_end, name, u':');
    }

    CScriptHeap& m_heap;
    const char16_t*& m_pos;
    const char16_t* m_end;
};

} // namespace

bool SerializeHeapValue(CScriptHeap& heap, std::u16string& out, std::int32_t slot) {
    return Writer(heap, out).Write(slot, 0);
}

bool UnserializeHeapValue(CScriptHeap& heap, std::int32_t slot, const char16_t*& position, const char16_t* end) {
    // Text after the value is left for the caller, since position stops just behind the record.
    return Reader(heap, position, end).Read(slot, 0);
}

bool ReadSerialUInt64(const char16_t*& position, const char16_t* end, std::uint64_t& value, char16_t terminator) {
    const char16_t* p = position;
    std::uint64_t n = 0;
    while (p != end && *p >= u'0' && *p <= u'9') {
        const unsigned digit = static_cast<unsigned>(*p - u'0');
        // Tested before multiplying, so n cannot wrap: at n = 1844674407370955161 a next digit of
        // 5 passes and 6 is refused.
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        n = n * 10 + digit;
        ++p;
    }
    if (p == end || *p != terminator)
        return false;
    value = n;
    position = p + 1;
    return true;
}

bool ReadSerialUInt32(const char16_t*& position, const char16_t* end, std::uint32_t& value, char16_t terminator) {
    const char16_t* p = position;
    std::uint64_t n;
    if (!ReadSerialUInt64(p, end, n, terminator) || n > std::numeric_limits<std::uint32_t>::max())
        return false;
    value = static_cast<std::uint32_t>(n);
    position = p;
    return true;
}

bool ReadSerialFloat(const char16_t*& position, const char16_t* end, double& value, char16_t terminator) {
    const char16_t* p = position;
    std::uint64_t bits = 0;
    int bytes = 0;
    while (p != end && *p != terminator) {
        if (bytes == 8 || end - p < 2)
            return false;
        const int high = HexDigit(p[0]), low = HexDigit(p[1]);
        if (high < 0 || low < 0)
            return false;
        // For "0000803f" the bytes 00, 00, 80 and 3f land at bits 0, 8, 16 and 24, giving
        // 0x3F800000, which is 1.0 in single precision.
        bits |= static_cast<std::uint64_t>(high * 16 + low) << (8 * bytes);
        ++bytes;
        p += 2;
    }
    if (p == end)
        return false;
    if (bytes == 8) {
        std::memcpy(&value, &bits, sizeof value);
    } else if (bytes == 4) {
        const std::uint32_t single = static_cast<std::uint32_t>(bits);
        float f;
        std::memcpy(&f, &single, sizeof f);
        value = static_cast<double>(f);
    } else {
        return false;
    }
    position = p + 1;
    return true;
}

bool ExpectSerialChar(const char16_t*& position, const char16_t* end, char16_t character) {
    if (position == end || *position != character)
        return false;
    ++position;
    return true;
}

bool ReadSerialCountedText(const char16_t*& position, const char16_t* end, std::u16string& text, char16_t terminator) {
    const char16_t* p = position;
    std::uint32_t count;
    if (!ReadSerialUInt32(p, end, count, u':'))
        return false;
    // Widening to 64 bits keeps count + 1 from wrapping to 0 at 4294967295. The length test must
    // come first, as it makes p[count] readable.
    if (static_cast<std::uint64_t>(end - p) < static_cast<std::uint64_t>(count) + 1 || p[count] != terminator)
        return false;
    text.assign(p, count);
    position = p + count + 1;
    return true;
}
