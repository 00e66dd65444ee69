#pragma once
// A script process for the family handlers: one running thread whose turn
// runs the test's code on a code buffer of the test's bytes, a sink that
// keeps the trace lines, and helpers for registers, stack and locals.

#include <functional>
#include <string>
#include <vector>

#include "core/debug/debug_output.h"
#include "script/vm/process/script_process.h"
#include "script/vm/value_pool.h"

class FamilyLines : public IDebugOutput {
public:
    void Write(const char16_t* text) override { lines.emplace_back(text); }
    std::vector<std::u16string> lines;
};

class FamilyProcess : public CScriptProcess {
public:
    FamilyProcess() {
        m_output = new FamilyLines();
        SetDebugOutput(smart_ptr<IDebugOutput>(m_output));
        SetTraceLevel(10);
        m_thread = GetThreadTable().CreateThread();
        CScriptThread* thread = GetThreadTable().FindThread(m_thread);
        m_context.Reset(new register_script());
        thread->SetContext(m_context);
        m_stack.Reset(new CScriptStack(&GetHeap()));
        thread->SetStack(m_stack);
        thread->SetState(THREAD_RUNNING, 0);
        SetCode({});
    }

    std::uint32_t Execute() override {
        if (m_turn && GetCurrentThread() == GetThreadTable().FindThread(m_thread))
            m_turn();
        return 1;
    }

    // The thread's code: the bytes, then padding; the instruction pointer at 0.
    void SetCode(const std::vector<std::uint8_t>& bytes) {
        smart_ptr<unsigned char> code;
        code.Allocate(static_cast<std::int64_t>(bytes.size() + 16));
        for (std::size_t i = 0; i < bytes.size() + 16; ++i)
            code.GetPointer()[i] = i < bytes.size() ? bytes[i] : 0;
        m_context->SetCode(u"test.spt", code);
    }

    // Runs code as the thread's turn; an exception inside it comes out here.
    void Turn(const std::function<void()>& code) {
        std::exception_ptr failure;
        m_turn = [&] {
            try {
                code();
            } catch (...) {
                failure = std::current_exception();
            }
        };
        Run();
        m_turn = nullptr;
        if (failure)
            std::rethrow_exception(failure);
    }

    register_script& Context() { return *m_context; }
    CScriptStack& Stack() { return *m_stack; }
    std::int64_t& Ir(int n) { return m_context->Integer(static_cast<std::uint8_t>(SCRIPT_REG_IR1 + n - 1)); }
    double& Fr(int n) { return m_context->Float(static_cast<std::uint8_t>(n - 1)); }
    std::u16string& Sr(int n) { return m_context->String(static_cast<std::uint8_t>(n - 1)); }

    // An argument as the script pushes it.
    void Push(const smart_ptr<variable>& value) {
        m_stack->Push(value);
        m_context->AdjustStackPointer(1);
    }
    void Push(std::int64_t v) { Push(CreateValue(v)); }
    void PushDouble(double v) { Push(CreateValue(v)); }
    void Push(const char16_t* v) { Push(CreateValue(variable(v))); }

    // A named local of the running function (at or above rbp).
    std::int32_t Local(const std::u16string& name, const smart_ptr<variable>& value) {
        m_stack->PushNamed(name, value, false);
        m_context->AdjustStackPointer(1);
        return static_cast<std::int32_t>(m_stack->Count()) - 1;
    }
    void SetFrameBase(std::int64_t base) { m_context->Integer(SCRIPT_REG_RBP) = base; }

    // A heap slot holding a copy of value.
    std::int32_t HeapSlot(const variable& value, const char16_t* name = nullptr) {
        std::int32_t slot = -1;
        GetHeap().Allocate(name, &slot, value);
        return slot;
    }
    smart_ptr<variable> Reference(std::int32_t slot) {
        variable ref(VariableType_Reference, &GetHeap());
        GetHeap().AddRef(slot);
        ref.SetReference(slot);
        // The reference carries the type of what it refers to, as the
        // script's own references do.
        if (smart_ptr<variable> target = GetHeap().GetValue(slot, std::nothrow))
            ref.SetSubType(static_cast<std::uint32_t>(target->GetType()));
        return CreateValue(ref);
    }
    std::int32_t Array(std::uint32_t elementType, const std::vector<smart_ptr<variable>>& elements = {}) {
        variable array(VariableType_Array, &GetHeap());
        array.ResizeArray(0, elementType);
        const std::int32_t slot = HeapSlot(array);
        variable* a = GetHeap().GetValue(slot);
        a->ResizeArray(static_cast<std::uint32_t>(elements.size()));
        for (std::size_t i = 0; i < elements.size(); ++i)
            a->SetArrayElement(static_cast<std::int64_t>(i), HeapSlot(*elements[i]));
        return slot;
    }
    smart_ptr<variable> HeapHolder(std::int32_t slot) { return GetHeap().GetValue(slot, std::nothrow); }

    const std::vector<std::u16string>& Lines() const { return m_output->lines; }
    std::u16string LastLine() const { return m_output->lines.empty() ? std::u16string() : m_output->lines.back(); }
    void ClearLines() { m_output->lines.clear(); }

private:
    FamilyLines* m_output = nullptr;
    std::int32_t m_thread = -1;
    smart_ptr<register_script> m_context;
    smart_ptr<CScriptStack> m_stack;
    std::function<void()> m_turn;
};

inline smart_ptr<variable> Int(std::int64_t v) {
    return CreateValue(v);
}
inline smart_ptr<variable> Text(const char16_t* v) {
    return CreateValue(variable(v));
}
