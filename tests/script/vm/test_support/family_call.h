#pragma once
// Runs single instructions of an opcode family handler on one thread of a
// probe process: operands go into the thread's registers and stack, the
// sub-operation byte into its code, and the trace lines are kept.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/vm/interp/opcode_table.h"
#include "script/vm/process/script_process.h"
#include "script/vm/value_pool.h"
#include "tests/script/vm/process/process_test_support.h"

class FamilyCall {
public:
    explicit FamilyCall(ScriptFamilyHandler handler) : m_handler(handler) {
        m_thread = process.AddThread(u"main.spt", 12, 256);
        process.SetTraceLevel(10);
    }

    // Another running thread with the same kind of code; Select makes the
    // instructions run on it.
    std::int32_t AddThread(const std::u16string& scriptName = u"other.spt") {
        return process.AddThread(scriptName, 1, 256);
    }
    void Select(std::int32_t thread) { m_thread = thread; }
    std::int32_t Selected() const { return m_thread; }

    register_script& Context() { return process.GetThreadTable().FindThread(m_thread)->GetContext(); }
    CScriptStack& Stack() { return process.GetThreadTable().FindThread(m_thread)->GetStackObject(); }
    std::int64_t& Int(int n) { return Context().Integer(static_cast<std::uint8_t>(SCRIPT_REG_IR1 + n - 1)); }
    double& Float(int n) { return Context().Float(static_cast<std::uint8_t>(n - 1)); }
    std::u16string& String(int n) { return Context().String(static_cast<std::uint8_t>(n - 1)); }
    std::int64_t& Rap() { return Context().Integer(SCRIPT_REG_RAP); }
    std::int64_t Rsp() { return Context().Integer(SCRIPT_REG_RSP); }

    void Push(const smart_ptr<variable>& value) {
        Stack().Push(value);
        Context().AdjustStackPointer(1);
    }
    void Push(std::int64_t v) { Push(CreateValue(v)); }
    void Push(double v) { Push(CreateValue(v)); }
    void Push(const char16_t* v) { Push(CreateValue(v)); }

    // Runs one instruction: the sub-operation at the start of the code.
    // Answers the continue flag as the handler left it (1 before the call).
    std::int32_t Run(std::uint8_t operation) {
        Context().Jump(0, false);
        *Context().GetCode(0) = operation;
        process.output->lines.clear();
        std::int32_t flag = 1;
        process.RunTurn([&](ProbeProcess& p) {
            // Only the selected thread runs the instruction in this round.
            if (p.GetCurrentThread()->GetNumber() == static_cast<std::uint32_t>(m_thread))
                m_handler(p, &flag);
        });
        return flag;
    }

    const std::vector<std::u16string>& Lines() const { return process.output->lines; }
    // The last line written, without its position prefix.
    std::u16string LastLine() const {
        if (process.output->lines.empty())
            return std::u16string();
        const std::u16string& line = process.output->lines.back();
        const std::size_t at = line.find(u" > ");
        return at == std::u16string::npos ? line : line.substr(at + 3);
    }

    // Checks the last line against "NAME: text": the text as it is, the tag
    // as the process names the code, and NAME as the opcode table does.
    void ExpectLine(std::uint16_t code, const std::u16string& expected) const {
        const std::u16string line = LastLine();
        const std::size_t at = expected.find(u": ");
        ASSERT_NE(at, std::u16string::npos);
        const char16_t* tableName = FindOpcodeName(code);
        EXPECT_EQ(expected.substr(0, at), tableName != nullptr ? tableName : kUnknownOpcodeName);
        EXPECT_EQ(line, std::u16string(process.GetOpcodeName(code)) + expected.substr(at));
    }

    mutable ProbeProcess process;

private:
    ScriptFamilyHandler m_handler;
    std::int32_t m_thread = -1;
};
