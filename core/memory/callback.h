#pragma once
// CCallback: a bound callback whose target is shared by its copies. The
// invoker receives the target and the caller's arguments; the default invoker
// does nothing and answers 0, so an unbound callback answers 0.
//
// Calls are checked against the signature the callback was bound with: the
// caller's argument types (after decay) must be the bound parameter types, or
// the call answers 0 as an unbound callback does.

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace core_detail {

struct CallbackTarget {
    explicit CallbackTarget(const std::type_info& signature) : signature(&signature) {}
    virtual ~CallbackTarget() = default;
    const std::type_info* signature;
};

template <class... Args> const std::type_info& CallbackSignature() {
    return typeid(void (*)(std::decay_t<Args>...));
}

template <class R> std::uint32_t CallbackResult(R&& r) {
    return static_cast<std::uint32_t>(r);
}

template <class R, class... Args> struct FunctionTarget : CallbackTarget {
    FunctionTarget(void* c, R (*f)(void*, Args...))
        : CallbackTarget(CallbackSignature<Args...>()), context(c), function(f) {}
    void* context;
    R (*function)(void*, Args...);
};

template <class Object, class R, class... Args> struct MethodTarget : CallbackTarget {
    MethodTarget(Object* o, R (Object::*m)(Args...))
        : CallbackTarget(CallbackSignature<Args...>()), object(o), method(m) {}
    Object* object;
    R (Object::*method)(Args...);
};

} // namespace core_detail

class CCallback {
public:
    // target, then a std::tuple of the caller's decayed arguments.
    using Invoker = std::uint32_t (*)(core_detail::CallbackTarget* target, void* arguments);

    CCallback() = default;
    CCallback(const CCallback& other)
        : m_invoker(other.m_invoker), m_target(other.m_target), m_useCount(other.m_useCount) {
        if (m_useCount)
            ++*m_useCount;
    }
    CCallback& operator=(const CCallback& other) {
        if (&other == this)
            return *this;
        Drop();
        m_invoker = other.m_invoker;
        m_target = other.m_target;
        m_useCount = other.m_useCount;
        if (m_useCount)
            ++*m_useCount;
        return *this;
    }
    virtual ~CCallback() { Drop(); }

    // function (context, caller's arguments)
    template <class R, class... Args> void Bind(void* context, R (*function)(void*, Args...)) {
        Replace(new core_detail::FunctionTarget<R, Args...>(context, function), &InvokeFunctionCallback<R, Args...>);
    }

    // (object->*method) (caller's arguments); a method of a base class is
    // called on the base part, as the language adjusts the pointer.
    template <class Object, class Base, class R, class... Args> void Bind(Object* object, R (Base::*method)(Args...)) {
        Replace(new core_detail::MethodTarget<Base, R, Args...>(object, method),
                &InvokeMethodCallback<Base, R, Args...>);
    }

    // Back to the default invoker; the target is dropped at its last sharer.
    void Reset() { Drop(); }

    bool IsBound() const { return m_invoker != &DefaultInvoker; }
    std::uint32_t GetUseCount() const { return m_useCount ? *m_useCount : 0; }

    template <class... Args> std::uint32_t operator()(Args&&... args) const {
        if (m_target == nullptr)
            return m_invoker(nullptr, nullptr);
        if (*m_target->signature != core_detail::CallbackSignature<Args...>())
            return 0;
        std::tuple<std::decay_t<Args>...> arguments(std::forward<Args>(args)...);
        return m_invoker(m_target, &arguments);
    }

    static std::uint32_t DefaultInvoker(core_detail::CallbackTarget*, void*) { return 0; }

    template <class R, class... Args>
    static std::uint32_t InvokeFunctionCallback(core_detail::CallbackTarget* target, void* arguments) {
        auto* t = static_cast<core_detail::FunctionTarget<R, Args...>*>(target);
        auto& tuple = *static_cast<std::tuple<std::decay_t<Args>...>*>(arguments);
        return std::apply(
            [t](auto&... a) -> std::uint32_t {
                if constexpr (std::is_void_v<R>) {
                    t->function(t->context, a...);
                    return 0;
                } else {
                    return core_detail::CallbackResult(t->function(t->context, a...));
                }
            },
            tuple);
    }

    template <class Object, class R, class... Args>
    static std::uint32_t InvokeMethodCallback(core_detail::CallbackTarget* target, void* arguments) {
        auto* t = static_cast<core_detail::MethodTarget<Object, R, Args...>*>(target);
        auto& tuple = *static_cast<std::tuple<std::decay_t<Args>...>*>(arguments);
        return std::apply(
            [t](auto&... a) -> std::uint32_t {
                if constexpr (std::is_void_v<R>) {
                    (t->object->*(t->method))(a...);
                    return 0;
                } else {
                    return core_detail::CallbackResult((t->object->*(t->method))(a...));
                }
            },
            tuple);
    }

private:
    void Replace(core_detail::CallbackTarget* target, Invoker invoker) {
        std::uint32_t* count = nullptr;
        try {
            count = new std::uint32_t(1);
        } catch (...) {
            delete target;
            throw;
        }
        Drop();
        m_target = target;
        m_useCount = count;
        m_invoker = invoker;
    }

    void Drop() {
        if (m_useCount) {
            if (*m_useCount == 1) {
                delete m_target;
                delete m_useCount;
            } else {
                --*m_useCount;
            }
        }
        m_target = nullptr;
        m_useCount = nullptr;
        m_invoker = &DefaultInvoker;
    }

    Invoker m_invoker = &DefaultInvoker;
    core_detail::CallbackTarget* m_target = nullptr;
    std::uint32_t* m_useCount = nullptr;
};
