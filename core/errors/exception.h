#pragma once
// The engine's exception family: every member carries the same small record
// (a wide message of at most 127 characters, a code and a sub-code). Building
// one never allocates, so it is safe to throw while memory is short.

#include <cstdint>

class IException {
public:
    static constexpr int kMessageSize = 128;

    IException(const char16_t* message, std::uint32_t code, std::uint32_t subCode);
    IException(std::uint32_t code, std::uint32_t subCode);
    IException(const IException& other);
    IException& operator=(const IException& other);
    virtual ~IException() = default;

    // A negative length keeps the text up to its terminator; the kept length is
    // cut to 127 characters either way.
    void SetMessage(const char16_t* text, int length);

    const char16_t* GetMessage() const { return m_message; }
    std::uint32_t GetCode() const { return m_code; }
    std::uint32_t GetSubCode() const { return m_subCode; }

private:
    char16_t m_message[kMessageSize];
    std::uint32_t m_code;
    std::uint32_t m_subCode;
};

class CException : public IException {
public:
    CException(const char16_t* message, std::uint32_t code) : IException(message, code, 0) {}
};

class variable_exception : public CException {
public:
    variable_exception(const char16_t* message, std::uint32_t code) : CException(message, code) {}
};

class register_script_exception : public CException {
public:
    register_script_exception(const char16_t* message, std::uint32_t code) : CException(message, code) {}
};

class smart_ptr_exception : public IException {
public:
    explicit smart_ptr_exception(std::uint32_t code) : IException(u"smart ptr exception", code, 0) {}
};

class interface_ptr_exception : public IException {
public:
    explicit interface_ptr_exception(std::uint32_t code) : IException(u"interface ptr exception", code, 0) {}
};

class membuf_exception : public IException {
public:
    explicit membuf_exception(std::uint32_t code) : IException(u"memory buffer exception", code, 0) {}
};

class CMemoryBufferException : public IException {
public:
    CMemoryBufferException(std::uint32_t code, std::uint32_t subCode) : IException(code, subCode) {}
};

namespace _bigint {
// Thrown by the big-integer arithmetic; deliberately outside the IException
// family, so IException handlers let it pass.
class bigint_exception {};
} // namespace _bigint
