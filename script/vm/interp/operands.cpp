#include "script/vm/interp/operands.h"

std::u16string ReadCodeString(register_script& context, std::uint32_t offset) {
    // The offset is unsigned: taken as GetCode's signed one, a large offset
    // would name bytes before the code, such as the file's header.
    context.GetCodeBuffer().At(static_cast<std::int64_t>(offset));
    const unsigned char* first = context.GetCode(static_cast<std::int32_t>(offset));
    std::u16string text;
    if (context.GetCodeFetchHook().IsBound()) {
        // The hook hands out a terminated UTF-16 text of its own.
        const char16_t* converted = reinterpret_cast<const char16_t*>(first);
        if (converted != nullptr)
            for (; *converted != 0; ++converted)
                text += *converted;
        return text;
    }
    const smart_ptr<unsigned char>& code = context.GetCodeBuffer();
    for (std::int64_t at = offset;; at += 2) {
        const char16_t unit = static_cast<char16_t>(code.At(at) | (code.At(at + 1) << 8));
        if (unit == 0)
            return text;
        text += unit;
    }
}
