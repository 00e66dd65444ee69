#pragma once
// CDeferredCall: a one-shot call object (a function, its bound arguments and
// the result of the last call). The scene keeps one as its pending call and
// gives one to the main window handler as the terminate callback.

#include <cstdint>

class CDeferredCall {
public:
    CDeferredCall() = default;
    CDeferredCall(const CDeferredCall&) = delete;
    CDeferredCall& operator=(const CDeferredCall&) = delete;
    virtual ~CDeferredCall() = default;
    // Calls the function with the bound arguments, keeps the result and
    // returns it.
    virtual std::uint32_t Invoke() = 0;

    std::uint32_t GetResult() const { return m_result; }

protected:
    std::uint32_t m_result = 0;
};

// One bound argument.
template <class A> class CDeferredCall1 : public CDeferredCall {
public:
    using Function = std::uint32_t (*)(A);
    CDeferredCall1(Function function, A argument) : m_function(function), m_argument(argument) {}
    std::uint32_t Invoke() override { return m_result = m_function(m_argument); }

private:
    Function m_function;
    A m_argument;
};

// Two bound arguments.
template <class A, class B> class CDeferredCall2 : public CDeferredCall {
public:
    using Function = std::uint32_t (*)(A, B);
    CDeferredCall2(Function function, A first, B second) : m_function(function), m_first(first), m_second(second) {}
    std::uint32_t Invoke() override { return m_result = m_function(m_first, m_second); }

private:
    Function m_function;
    A m_first;
    B m_second;
};
