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
        output_ = new FamilyLines();
        SetDebugOutput(smart_ptr<IDebugOutput>(output_));
        SetTraceLevel(10);
        thread_ = GetThreadTable().CreateThread();
        CScriptThread* thread = GetThreadTable().FindThread(thread_);
        context_.Reset(new register_script());
        thread->SetContext(context_);
        stack_.Reset(new CScriptStack(&GetHeap()));
        thread->SetStack(stack_);
        thread->SetState(THREAD_RUNNING, 0);
        SetCode({});
    }

    std::uint32_t Execute() override {
        if (turn_ && GetCurrentThread() == GetThreadTable().FindThread(thread_))
            turn_();
        return 1;
    }

    // The thread's code: the bytes, then padding; the instruction pointer at 0.
    void SetCode(const std::vector<std::uint8_t>& bytes) {
        smart_ptr<unsigned char> code;
        code.Allocate(static_cast<std::int64_t>(bytes.size() + 16));
        for (std::size_t i = 0; i < bytes.size() + 16; ++i)
            code.GetPointer()[i] = i < bytes.size() ? bytes[i] : 0;
        context_->SetCode(u"test.spt", code);
    }

    // Runs code as the thread's turn; an exception inside it comes out here.
    void Turn(const std::function<void()>& code) {
        std::exception_ptr failure;
        turn_ = [&] {
            try {
                code();
            } catch (...) {
                failure = std::current_exception();
            }
        };
        Run();
        turn_ = nullptr;
        if (failure)
            std::rethrow_exception(failure);
    }

    register_script& Context() { return *context_; }
    CScriptStack& Stack() { return *stack_; }
    std::int64_t& Ir(int n) { return context_->Integer(static_cast<std::uint8_t>(SCRIPT_REG_IR1 + n - 1)); }
    double& Fr(int n) { return context_->Float(static_cast<std::uint8_t>(n - 1)); }
    std::u16string& Sr(int n) { return context_->String(static_cast<std::uint8_t>(n - 1)); }

    // An argument as the script pushes it.
    void Push(const smart_ptr<variable>& value) {
        stack_->Push(value);
        context_->AdjustStackPointer(1);
    }
    void Push(std::int64_t v) { Push(CreateValue(v)); }
    void PushDouble(double v) { Push(CreateValue(v)); }
    void Push(const char16_t* v) { Push(CreateValue(variable(v))); }

    // A named local of the running function (at or above rbp).
    std::int32_t Local(const std::u16string& name, const smart_ptr<variable>& value) {
        stack_->PushNamed(name, value, false);
        context_->AdjustStackPointer(1);
        return static_cast<std::int32_t>(stack_->Count()) - 1;
    }
    void SetFrameBase(std::int64_t base) { context_->Integer(SCRIPT_REG_RBP) = base; }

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

    const std::vector<std::u16string>& Lines() const { return output_->lines; }
    std::u16string LastLine() const { return output_->lines.empty() ? std::u16string() : output_->lines.back(); }
    void ClearLines() { output_->lines.clear(); }

private:
    FamilyLines* output_ = nullptr;
    std::int32_t thread_ = -1;
    smart_ptr<register_script> context_;
    smart_ptr<CScriptStack> stack_;
    std::function<void()> turn_;
};

inline smart_ptr<variable> Int(std::int64_t v) {
    return CreateValue(v);
}
inline smart_ptr<variable> Text(const char16_t* v) {
    return CreateValue(variable(v));
}
