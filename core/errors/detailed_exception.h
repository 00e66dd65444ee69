#pragma once
// A CException that also says where it arose or what was looked for (a
// script's position, a missing file's search): the error boxes add it on a
// line of its own, beyond the message's 127 characters.

#include <cstdint>
#include <string>
#include <utility>

#include "core/errors/exception.h"

class CDetailedException : public CException {
public:
    CDetailedException(const char16_t* message, std::uint32_t code, std::u16string detail)
        : CException(message, code), m_detail(std::move(detail)) {}
    const std::u16string& Detail() const { return m_detail; }

private:
    std::u16string m_detail;
};
