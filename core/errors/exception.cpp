#include "core/errors/exception.h"

namespace {

void CopyMessage(char16_t (&dst)[IException::kMessageSize], const char16_t* text, int length) {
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
    for (int i = 0; i < n; ++i)
        dst[i] = text[i];
}

} // namespace

IException::IException(const char16_t* message, std::uint32_t code, std::uint32_t subCode)
    : code_(code), subCode_(subCode) {
    CopyMessage(message_, message, -1);
}

IException::IException(std::uint32_t code, std::uint32_t subCode) : code_(code), subCode_(subCode) {
    CopyMessage(message_, nullptr, 0);
}

IException::IException(const IException& other) : code_(other.code_), subCode_(other.subCode_) {
    for (int i = 0; i < kMessageSize; ++i)
        message_[i] = other.message_[i];
}

IException& IException::operator=(const IException& other) {
    for (int i = 0; i < kMessageSize; ++i)
        message_[i] = other.message_[i];
    code_ = other.code_;
    subCode_ = other.subCode_;
    return *this;
}

void IException::SetMessage(const char16_t* text, int length) { CopyMessage(message_, text, length); }
