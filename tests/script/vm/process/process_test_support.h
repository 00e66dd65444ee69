#pragma once
// A process whose turns run test code, a sink that keeps what the process
// writes, and a way to give a thread a turn on code of the test's own.

#include <functional>
#include <string>
#include <vector>

#include "core/debug/debug_output.h"
#include "script/vm/process/script_process.h"
#include "script/vm/value_pool.h"

class CaptureOutput : public IDebugOutput {
public:
    void Write(const char16_t* text) override { lines.emplace_back(text); }
    void Flush() override { ++flushes; }
    std::vector<std::u16string> lines;
    int flushes = 0;
};

class ProbeProcess : public CScriptProcess {
public:
    ProbeProcess() {
        output = new CaptureOutput();
        SetDebugOutput(smart_ptr<IDebugOutput>(output));
    }
    std::uint32_t Execute() override {
        ++turns;
        if (turn)
            turn(*this);
        return 1;
    }
    // Makes a running thread with its own context and stack.
    std::int32_t AddThread(const std::u16string& scriptName = u"main.spt", std::uint32_t line = 0,
                           std::uint32_t codeSize = 64) {
        const std::int32_t number = GetThreadTable().CreateThread();
        CScriptThread* thread = GetThreadTable().FindThread(number);
        smart_ptr<register_script> context(new register_script());
        smart_ptr<unsigned char> code;
        code.Allocate(codeSize);
        context->SetCode(scriptName, code);
        context->SetLineNumber(line);
        thread->SetContext(context);
        thread->SetStack(smart_ptr<CScriptStack>(new CScriptStack(&GetHeap())));
        thread->SetState(THREAD_RUNNING, 0);
        return number;
    }
    // One run in which the thread's turn is the given code.
    void RunTurn(const std::function<void(ProbeProcess&)>& code) {
        turn = code;
        Run();
        turn = nullptr;
    }

    CaptureOutput* output = nullptr;
    std::function<void(ProbeProcess&)> turn;
    int turns = 0;
};

inline smart_ptr<variable> IntValue(std::int64_t value) {
    return CreateValue(value);
}

inline smart_ptr<variable> FloatValue(double value) {
    return CreateValue(value);
}
