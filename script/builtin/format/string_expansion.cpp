/*
 * Expands "#{...}" expressions in script text and offers other text services to a script process.
 * ExpandString passes plain text through and sends an expression to the process's special names or
 * to ResolveExpression, which looks up a local or a path, follows references and appends the
 * formatted value. ResolveVariablePath may call ResolveExpression again for a computed index, and
 * one depth counter per thread limits the whole recursion. The formatting and trimming functions
 * at the end forward to script_format.
 */
#include "script/builtin/format/string_expansion.h"

#include <new>

#include "core/errors/exception.h"
#include "core/text/char_class.h"
#include "core/text/wide_string.h"
#include "script/builtin/format/text_forms.h"
#include "script/builtin/format/value_format.h"

namespace {

// Nested expressions and index expressions recurse; a text nested deeper
// than this expands to nothing there instead of exhausting the stack.
constexpr int kMaxDepth = 64;

// Shared by ExpandString, ResolveExpression and ResolveVariablePath, so their mutual recursion
// adds up: resolving "a[b[c]]" with locals a, b and c reaches 5, two for each bracketed level and
// one for c.
thread_local int g_depth = 0;

// The destructor gives the level back on every way out, exceptions included; a copy would give it
// back twice, hence the deleted copy operations. Level 64 still runs, 65 is refused.
struct DepthGuard {
    DepthGuard() { ++g_depth; }
    ~DepthGuard() { --g_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool TooDeep() const { return g_depth > kMaxDepth; }
};

// The value of a local of the running function: a named slot at or above the
// frame base. Globals and the callers' variables are not visible.
smart_ptr<variable> FindLocal(CScriptProcess& process, const std::u16string& name) {
    CScriptStack& stack = process.GetCurrentStack();
    const std::int64_t base = process.GetCurrentContext().Integer(SCRIPT_REG_RBP);
    const std::int32_t index = stack.FindByName(name, false);
    if (index < 0 || index < base)
        return smart_ptr<variable>();
    try {
        return stack.GetValue(index);
    } catch (const smart_ptr_exception&) {
        return smart_ptr<variable>();
    }
}

// An optional "-", then decimal digits or "0x" and hexadecimal digits,
// filling the whole text.
bool IsIntegerLiteral(const std::u16string& text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == u'-')
        ++i;
    // "0" alone is too short for this test and is read as decimal; "0x" enters and is refused for
    // lack of digits.
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        i += 2;
        if (i >= text.size())
            return false;
        for (; i < text.size(); ++i) {
            if (HexDigit(text[i]) < 0)
                return false;
        }
        return true;
    }
    if (i >= text.size())
        return false;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
    }
    return true;
}

smart_ptr<variable> HeapValue(CScriptHeap& heap, std::int32_t index) {
    if (index < 0)
        return smart_ptr<variable>();
    return heap.GetValue(index, std::nothrow);
}

} // namespace

smart_ptr<variable> FollowReferences(CScriptHeap& heap, const smart_ptr<variable>& value) {
    smart_ptr<variable> v = value;
    // Every step lands in a distinct slot unless the chain loops.
    for (std::uint32_t steps = 0; v && v->GetType() == VariableType_Reference; ++steps) {
        // With 3 slots, a reference held on the stack can pass through each slot once by step 3;
        // still holding a reference at step 4 proves a loop.
        if (steps > heap.GetSlotCount())
            return smart_ptr<variable>();
        v = HeapValue(heap, v->GetReference());
    }
    return v;
}

void ExpandString(CScriptProcess& process, std::u16string& output, const std::u16string& text, bool extended) {
    DepthGuard guard;
    if (guard.TooDeep())
        return;
    std::u16string expression;
    std::size_t pos = 0;
    while ((pos = script_format::CopyUntilExpression(output, text, pos, expression)) != std::u16string::npos) {
        if (extended) {
            std::u16string inner;
            // With i equal to 2, the expression "a[#{i}]" becomes "a[2]" here and is then looked
            // up in that form.
            ExpandString(process, inner, expression, true);
            expression = std::move(inner);
        }
        if (expression.empty())
            continue;
        // The '@' is cut off before the process is asked. An expression starting with neither '@',
        // '$' nor a letter is dropped without output.
        if (expression[0] == u'@') {
            std::u16string special;
            if (process.ResolveSpecialName(special, expression.substr(1)))
                output += special;
        } else if (expression[0] == u'$' || IsScriptAlpha(expression[0])) {
            ResolveExpression(process, output, expression);
        }
    }
}

std::int32_t ResolveExpression(CScriptProcess& process, std::u16string& output, const std::u16string& expression) {
    DepthGuard guard;
    if (guard.TooDeep())
        return 0;
    std::u16string name = expression;
    if (!name.empty() && name[0] == u'$')
        name.erase(0, 1);
    std::u16string format;
    bool hasFormat = false;
    // The first bar splits: "hp|5|x" has the name "hp" and the format "5|x". A bare "hp|" counts
    // as having no format.
    const std::size_t bar = name.find(u'|');
    if (bar != std::u16string::npos) {
        format = name.substr(bar + 1);
        name.resize(bar);
        hasFormat = !format.empty();
    }
    // The whole name is tried as a local first, so a local whose name contains "[" or "->" wins
    // over the path reading.
    smart_ptr<variable> value = FindLocal(process, name);
    if (!value && ResolveVariablePath(process, value, name) == 0)
        return 0;
    value = FollowReferences(process.GetHeap(), value);
    if (!value)
        return 0;
    const std::int32_t type = value->GetType();
    if (type != VariableType_Integer && type != VariableType_Float && type != VariableType_String)
        return 0;
    return FormatValue(process, output, hasFormat ? format.c_str() : nullptr, *value);
}

std::int32_t ResolveVariablePath(CScriptProcess& process, smart_ptr<variable>& value, const std::u16string& path) {
    DepthGuard guard;
    if (guard.TooDeep())
        return 0;
    const std::size_t arrow = path.find(u"->");
    const std::size_t bracket = path.find(u'[');
    // npos is the largest value, so min picks whichever step exists: "a->b[2]" has its arrow at 1
    // and its bracket at 4, and starts from the local "a". With neither present the text is no
    // path.
    std::size_t pos = std::min(arrow, bracket);
    if (pos == std::u16string::npos)
        return 0;
    smart_ptr<variable> current = FindLocal(process, path.substr(0, pos));
    if (!current)
        return 0;
    CScriptHeap& heap = process.GetHeap();
    while (pos < path.size()) {
        // Done before a step, so containers may be reached through references. The final value is
        // left unfollowed; ResolveExpression follows it.
        current = FollowReferences(heap, current);
        if (!current)
            return 0;
        if (path[pos] == u'[') {
            if (current->GetType() != VariableType_Array)
                return 0;
            std::u16string content;
            const std::size_t end = script_format::ExtractBracketed(path, pos, u'[', u']', content);
            if (end == std::u16string::npos)
                return 0;
            std::int32_t index;
            if (IsIntegerLiteral(content)) {
                index = ParseInt32(content.c_str());
            } else {
                std::u16string text;
                // The index is formatted into a separate string and parsed back, so nothing of it
                // reaches output.
                if (ResolveExpression(process, text, content) != VariableType_Integer)
                    return 0;
                index = ParseInt32(text.c_str());
            }
            current = HeapValue(heap, current->GetArrayElement(index));
            if (!current)
                return 0;
            pos = end;
        } else if (path.compare(pos, 2, u"->") == 0) {
            if (current->GetType() != VariableType_Object)
                return 0;
            pos += 2;
            // In "a->b[2]" the search from 3 ends at 4 and gives "b"; when no further step exists,
            // npos takes the rest of the path.
            const std::size_t end = std::min(path.find(u"->", pos), path.find(u'[', pos));
            const std::u16string property = path.substr(pos, end == std::u16string::npos ? end : end - pos);
            const std::int32_t slot = heap.FindNameIn(property, current->GetObjectData(), current->GetLength());
            current = HeapValue(heap, slot);
            if (!current)
                return 0;
            pos = end == std::u16string::npos ? path.size() : end;
        } else {
            // Text after a step that starts no step.
            return 0;
        }
    }
    // Assigned on success alone; after an early return the caller's pointer is unchanged.
    value = current;
    return value->GetType();
}

// The process is not read; FormatNumber, FormatDate and TrimString below take it the same way.
std::int32_t FormatValue(CScriptProcess&, std::u16string& output, const char16_t* format, const variable& value) {
    return script_format::FormatScriptValue(output, format, value);
}

void PrintFormat(CScriptProcess& process, std::u16string& output, const std::u16string& format, std::uint32_t count) {
    // A count beyond the values on the stack is the script's error, raised by
    // the pop that finds none; it is not passed over in silence.
    script_format::PrintFormatValues(output, format, count, [&process] {
        smart_ptr<variable> value;
        process.PopArgument(value);
        return value;
    });
}

void FormatNumber(CScriptProcess&, std::u16string& output, const variable& value, std::int64_t decimals) {
    script_format::FormatNumberValue(output, value, decimals);
}

void FormatDate(CScriptProcess&, std::u16string& output, const std::u16string& format, std::int64_t time) {
    script_format::FormatDateText(output, format, time);
}

void TrimString(CScriptProcess&, std::u16string& output, const std::u16string& text, std::uint32_t mode) {
    script_format::TrimText(output, text, mode);
}
