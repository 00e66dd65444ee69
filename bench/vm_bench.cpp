// The interpreter against Lua 5.4 on three like-for-like programs: an
// integer loop, recursive calls and string concatenation. Tracing is off.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <map>
#include <string>
#include <vector>

#include "script/vm/process/script_process.h"
#include "tools/script_asm/assembled_build.h"

namespace {

// Times the script interpreter on assembled programs, some of them beside Lua chunks that do the
// same work. A script's text is built into a file image once per benchmark; each pass then gives
// that image to a fresh process, starts main.spt and updates until its thread ends. Scripts leave
// their result in ir1, and the thread's parameter is checked against a fixed expected value. Lua
// chunks are compiled once and called once per pass, with the returned integer checked the same
// way.
constexpr int kConcatCount = 20000;

// Adds 0 through 10000000. The test comes after the increment and accepts equality, so the body
// runs 10000001 times, and ir1 ends at 10000000 * 10000001 / 2 = 50000005000000, the value
// VmIntegerLoop expects.
const char* const kLoopScript = "  OP_MOV_SRCVAR ir1, 0\n"
                                "  OP_MOV_SRCVAR ir2, 0\n"
                                "  OP_MOV_SRCVAR ir3, 10000000\n"
                                "loop:\n"
                                "  OP_CALC_ADD ir1, ir2\n"
                                "  OP_CALC_INC ir2\n"
                                "  OP_COMP_LE ir2, ir3\n"
                                "  OP_JUMP_FLAGST loop\n"
                                "  OP_RETURN\n";

// The test stands at the top here and at the bottom in the script, yet both make 10000001 passes
// and reach the same sum.
const char* const kLoopLua = "local s, i = 0, 0\n"
                             "while i <= 10000000 do\n"
                             "  s = s + i\n"
                             "  i = i + 1\n"
                             "end\n"
                             "return s\n";

// What one call and return, and one push and release, cost: the integer
// loop with each added to its body.
const char* const kCallLoopScript = "  OP_MOV_SRCVAR ir2, 0\n"
                                    "  OP_MOV_SRCVAR ir3, 10000000\n"
                                    "loop:\n"
                                    "  OP_CALL_CODE leaf\n"
                                    "  OP_CALC_INC ir2\n"
                                    "  OP_COMP_LE ir2, ir3\n"
                                    "  OP_JUMP_FLAGST loop\n"
                                    "  OP_MOV_SRCVAR ir1, 0\n"
                                    "  OP_RETURN\n"
                                    "leaf:\n"
                                    "  OP_RETURN\n";

// Each pushed ir2 is released at once, so the stack is level at every jump back. Clearing ir1 at
// the end gives RunScript a fixed 0 to check.
const char* const kPushLoopScript = "  OP_MOV_SRCVAR ir2, 0\n"
                                    "  OP_MOV_SRCVAR ir3, 10000000\n"
                                    "loop:\n"
                                    "  OP_PUSH_REG ir2\n"
                                    "  OP_VAR_RELEASE 1\n"
                                    "  OP_CALC_INC ir2\n"
                                    "  OP_COMP_LE ir2, ir3\n"
                                    "  OP_JUMP_FLAGST loop\n"
                                    "  OP_MOV_SRCVAR ir1, 0\n"
                                    "  OP_RETURN\n";

// The argument is below the return record: local rbp - 2.
const char* const kFibScript = "  OP_PUSH_INT 27\n"
                               "  OP_CALL_CODE fib\n"
                               "  OP_VAR_RELEASE 1\n"
                               "  OP_RETURN\n"
                               "fib:\n"
                               "  OP_MOV_SRCLOCAL rbp, ir1, -2\n"
                               "  OP_MOV_SRCVAR ir2, 2\n"
                               "  OP_COMP_LT ir1, ir2\n"
                               "  OP_JUMP_FLAGST done\n"
                               "  OP_CALC_DEC ir1\n"
                               "  OP_PUSH_REG ir1\n"
                               "  OP_CALL_CODE fib\n"
                               "  OP_VAR_RELEASE 1\n"
                               "  OP_PUSH_REG ir1\n"
                               "  OP_MOV_SRCLOCAL rbp, ir1, -2\n"
                               "  OP_MOV_SRCVAR ir2, 2\n"
                               "  OP_CALC_SUB ir1, ir2\n"
                               "  OP_PUSH_REG ir1\n"
                               "  OP_CALL_CODE fib\n"
                               "  OP_VAR_RELEASE 1\n"
                               "  OP_POP ir2\n"
                               "  OP_CALC_ADD ir1, ir2\n"
                               "done:\n"
                               "  OP_RETURN\n";

// The same recursion as the script: fib(0) = 0 and fib(1) = 1 give fib(27) = 196418, in 635621
// calls counting the first. "local function" matters, since it lets the body refer to itself as a
// local.
const char* const kFibLua = "local function fib(n)\n"
                            "  if n < 2 then return n end\n"
                            "  return fib(n - 1) + fib(n - 2)\n"
                            "end\n"
                            "return fib(27)\n";

// The body runs before its first test, so the count must be at least 1; with the strict comparison
// 20000 gives exactly 20000 appends. The finished string then goes into a heap slot numbered by
// rsi, and that slot's array size reaches ir1 through rdi as the result.
const std::string kConcatScript = "  OP_MOV_SRCVAR sr1, \"\"\n"
                                  "  OP_MOV_SRCVAR sr2, \"x\"\n"
                                  "  OP_MOV_SRCVAR ir2, 0\n"
                                  "  OP_MOV_SRCVAR ir3, " +
                                  std::to_string(kConcatCount) +
                                  "\n"
                                  "loop:\n"
                                  "  OP_CALC_ADD sr1, sr2\n"
                                  "  OP_CALC_INC ir2\n"
                                  "  OP_COMP_LT ir2, ir3\n"
                                  "  OP_JUMP_FLAGST loop\n"
                                  "  OP_VAR_ALLOCHEAP sr1, rsi, \"\"\n"
                                  "  OP_VAR_GETARRAYSIZE rsi, rdi\n"
                                  "  OP_MOV_REGFROMSYS rdi, ir1\n"
                                  "  OP_RETURN\n";

// The same count is spliced into this text and into the script, so changing kConcatCount keeps
// both programs and both expected values in step.
const std::string kConcatLua = "local s, i = \"\", 0\n"
                               "while i < " +
                               std::to_string(kConcatCount) +
                               " do\n"
                               "  s = s .. \"x\"\n"
                               "  i = i + 1\n"
                               "end\n"
                               "return #s\n";

// One release whose count lies far past the stack: what it costs must follow
// the slots there are, not the count the script names.
const char* const kReleasePastTheStackScript = "  OP_PUSH_INT 1\n"
                                               "  OP_VAR_RELEASE 0x7FFFFFFF\n"
                                               "  OP_MOV_SRCVAR ir1, 0\n"
                                               "  OP_RETURN\n";

// Serves one in-memory image under the name main.spt, so the benchmarks need no script file on
// disk; other names go to the base class.
class BenchProcess : public CScriptProcess {
public:
    explicit BenchProcess(const std::vector<unsigned char>& file) : m_file(file) {}
    // Hands out a fresh copy of the image, so the process never works on the vector that later
    // passes reuse. The decoder is left untouched for main.spt.
    bool LoadSpecialScript(const std::u16string& name, smart_ptr<unsigned char>* code,
                           ScriptTextDecoder* decoder) override {
        if (name != u"main.spt")
            return CScriptProcess::LoadSpecialScript(name, code, decoder);
        code->Allocate(static_cast<std::int64_t>(m_file.size()));
        for (std::size_t i = 0; i < m_file.size(); ++i)
            code->At(static_cast<std::int64_t>(i)) = m_file[i];
        return true;
    }

private:
    // Borrowed, not copied: the vector must outlive the process. RunScript keeps it outside the
    // loop that makes the processes.
    const std::vector<unsigned char>& m_file;
};

// Goes from assembler text through the build input to file bytes with default options. A failed
// build throws the builder's message, so a broken script stops before any timing starts.
std::vector<unsigned char> Build(const std::string& source) {
    const ScriptAsmOutput assembled = AssembleScript(source);
    ScriptBuildInput input = ToBuildInput(assembled);
    std::vector<unsigned char> file;
    std::string error;
    if (!BuildScriptFile(input, ScriptBuildOptions{}, file, error))
        throw std::runtime_error(error);
    return file;
}

// Building stays outside the loop, but every timed pass includes making the process, starting the
// thread and destroying both, besides running the script. For short scripts that setup is part of
// the figure.
void RunScript(benchmark::State& state, const std::string& source, std::uint64_t expected) {
    const std::vector<unsigned char> file = Build(source);
    for (auto _ : state) {
        // A new process each time, so the thread started below is its first and can be looked up
        // as number 1, with no state left in it by an earlier pass.
        BenchProcess process(file);
        process.SetTraceLevel(0);
        process.StartThread(u"main.spt", u"");
        CScriptThread* thread = process.GetThreadTable().FindThread(1);
        // One Update need not finish the script, so it is repeated until the thread reports its
        // end. A script that never returns would keep the benchmark here.
        while (thread->GetState() != THREAD_ENDED)
            process.Update();
        if (thread->GetParameter() != expected)
            state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(thread->GetParameter());
    }
}

// Loading leaves the compiled chunk on the Lua stack, where it stays for all passes; only the
// calls are timed. A load error closes the state before returning.
void RunLua(benchmark::State& state, const std::string& source, lua_Integer expected) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_loadstring(L, source.c_str()) != LUA_OK) {
        state.SkipWithError("lua load failed");
        lua_close(L);
        return;
    }
    for (auto _ : state) {
        // lua_pcall removes the function it calls, so a copy is pushed and the original stays
        // below for the next pass.
        lua_pushvalue(L, -1);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK || lua_tointeger(L, -1) != expected)
            state.SkipWithError("lua run failed");
        // With one result requested, the call leaves either that result or an error message, so a
        // single pop levels the stack in both cases.
        lua_pop(L, 1);
    }
    lua_close(L);
}

void VmIntegerLoop(benchmark::State& state) {
    RunScript(state, kLoopScript, 50000005000000ull);
}
void LuaIntegerLoop(benchmark::State& state) {
    RunLua(state, kLoopLua, 50000005000000ll);
}
void VmCallLoop(benchmark::State& state) {
    RunScript(state, kCallLoopScript, 0);
}
void VmPushLoop(benchmark::State& state) {
    RunScript(state, kPushLoopScript, 0);
}
void VmFib27(benchmark::State& state) {
    RunScript(state, kFibScript, 196418);
}
void LuaFib27(benchmark::State& state) {
    RunLua(state, kFibLua, 196418);
}
void VmConcat(benchmark::State& state) {
    // The length word: two bytes a character and the terminator.
    RunScript(state, kConcatScript, 2 * kConcatCount + 2);
}
void LuaConcat(benchmark::State& state) {
    // The length operator counts bytes without a terminator, hence 20000 here against 2 * 20000 +
    // 2 = 40002 in VmConcat.
    RunLua(state, kConcatLua, kConcatCount);
}

void VmReleasePastTheStack(benchmark::State& state) {
    RunScript(state, kReleasePastTheStackScript, 0);
}

BENCHMARK(VmIntegerLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(LuaIntegerLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(VmCallLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(VmPushLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(VmFib27)->Unit(benchmark::kMillisecond);
BENCHMARK(LuaFib27)->Unit(benchmark::kMillisecond);
BENCHMARK(VmConcat)->Unit(benchmark::kMillisecond);
BENCHMARK(LuaConcat)->Unit(benchmark::kMillisecond);

// Fixed at one pass instead of a calibrated number, so a release that did walk its whole count of
// 2147483647 would be paid for once only.
BENCHMARK(VmReleasePastTheStack)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
