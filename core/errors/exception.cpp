/*
 * Fills and copies the fixed message record that the exception types are built on. The
 * constructors that take a code and SetMessage hand their text to CopyMessage, which clears the
 * whole array before writing; copying one exception from another duplicates all 128 characters,
 * terminator included.
 */
#include "core/errors/exception.h"

#include <functional>

namespace {

void CopyMessage(char16_t (&dst)[IException::kMessageSize], const char16_t* text, int length) {
    // The text may lie inside the message it replaces: take it before the
    // array is cleared.
    char16_t taken[IException::kMessageSize] = {};
    // The built-in < on pointers into different arrays has an unspecified result; std::less gives
    // a total order, so an unrelated text is compared reliably.
    const std::less<const char16_t*> before;
    if (text != nullptr && !before(text, dst) && before(text, dst + IException::kMessageSize)) {
        // Stops at the end of the message array: text starting at index 100 yields 28 characters,
        // and the zeros already in taken end it.
        for (int i = 0; text + i < dst + IException::kMessageSize; ++i)
            taken[i] = text[i];
        text = taken;
    }
    for (char16_t& c : dst)
        c = 0;
    if (text == nullptr)
        return;
    constexpr int kMax = IException::kMessageSize - 1;
    int n = 0;
    if (length < 0) {
        while (n < kMax && text[n] != 0)
            ++n;
    } else {
        // Stop at a terminator inside the length too: nothing past it is read.
        const int limit = length < kMax ? length : kMax;
        while (n < limit && text[n] != 0)
            ++n;
    }
    // n is at most 127, so the last element keeps the zero written above and the message stays
    // terminated.
    for (int i = 0; i < n; ++i)
        dst[i] = text[i];
}

} // namespace

IException::IException(const char16_t* message, std::uint32_t code, std::uint32_t subCode)
    : m_code(code), m_subCode(subCode) {
    CopyMessage(m_message, message, -1);
}

IException::IException(std::uint32_t code, std::uint32_t subCode) : m_code(code), m_subCode(subCode) {
    CopyMessage(m_message, nullptr, 0);
}

IException::IException(const IException& other) : m_code(other.m_code), m_subCode(other.m_subCode) {
    for (int i = 0; i < kMessageSize; ++i)
        m_message[i] = other.m_message[i];
}

IException& IException::operator=(const IException& other) {
    for (int i = 0; i < kMessageSize; ++i)
        m_message[i] = other.m_message[i];
    m_code = other.m_code;
    m_subCode = other.m_subCode;
    return *this;
}

void IException::SetMessage(const char16_t* text, int length) {
    CopyMessage(m_message, text, length);
}
