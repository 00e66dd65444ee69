// The scene script process's road to a command family against the
// machine's own: the same loop runs a scene-family instruction (a bench
// handler that reads ir8 and writes ir1), a built-in family instruction
// (OPMATH_ABSI) and the bench handler's body as a built-in family handler.
// Tracing is off. The scene road should stay within 1.2 times the built-in.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/startup/game_scene.h"
#include "commands/opcodes/scene_families.h"
#include "commands/opcodes/scene_opcode_table.h"
#include "commands/process/scene_script_process.h"
#include "script/builtin/builtin_families.h"
#include "tools/script_asm/assembled_build.h"

namespace {

// Compares the cost of reaching a command handler by the scene process's route and by the built-in
// one. LoopScript writes a counted loop around one instruction, Build assembles it into a script
// file, and BenchSceneProcess hands that file to the script loader. RunLoop then registers the
// handlers, starts the script and updates the process until its thread ends. Two of the three
// variants run the same handler body, so the difference between them comes from the route taken.
constexpr int kIterations = 1000000;

// ir3 counts down to zero while ir8 stays at -5, so each pass of the loop gives the tested
// instruction the same input.
std::string LoopScript(const std::string& instruction) {
    return "  OP_MOV_SRCVAR ir3, " + std::to_string(kIterations) +
           "\n"
           "  OP_MOV_SRCVAR ir8, -5\n"
           "loop:\n" +
           instruction +
           "  OP_CALC_DEC ir3\n"
           "  OP_COMP_NOTNULL ir3\n"
           "  OP_JUMP_FLAG loop\n"
           "  OP_RETURN\n";
}

// FetchByte consumes the second byte of the two-byte instruction; left unread, it would be taken
// as the next opcode. Register IR1 + 7 is ir8, so -5 becomes 5 in ir1.
std::uint32_t BenchSceneFamily(CSceneScriptProcess& process, std::int32_t*) {
    register_script& c = process.GetCurrentContext();
    c.FetchByte();
    c.Integer(SCRIPT_REG_IR1) = -c.Integer(SCRIPT_REG_IR1 + 7);
    return 1;
}

void BenchBuiltinFamily(CScriptProcess& process, std::int32_t*) {
    register_script& c = process.GetCurrentContext();
    c.FetchByte();
    c.Integer(SCRIPT_REG_IR1) = -c.Integer(SCRIPT_REG_IR1 + 7);
}

// Serves the assembled bytes under the name main.spt and leaves other names to the base class. The
// file is held by reference, so the vector must outlive the process.
class BenchSceneProcess : public CSceneScriptProcess {
public:
    BenchSceneProcess(CGameScene& scene, const std::vector<unsigned char>& file)
        : CSceneScriptProcess(scene), m_file(file) {}
    bool LoadSpecialScript(const std::u16string& name, smart_ptr<unsigned char>* code,
                           ScriptTextDecoder* decoder) override {
        if (name != u"main.spt")
            return CSceneScriptProcess::LoadSpecialScript(name, code, decoder);
        code->Allocate(static_cast<std::int64_t>(m_file.size()));
        for (std::size_t i = 0; i < m_file.size(); ++i)
            code->At(static_cast<std::int64_t>(i)) = m_file[i];
        return true;
    }

private:
    const std::vector<unsigned char>& m_file;
};

std::vector<unsigned char> Build(const std::string& source) {
    ScriptAsmOptions options;
    // The assembler needs the scene opcode table to know the mnemonics used in the loop.
    options.table = &GetSceneOpcodeTable();
    const ScriptAsmOutput assembled = AssembleScript(source, options);
    ScriptBuildInput input = ToBuildInput(assembled);
    std::vector<unsigned char> file;
    std::string error;
    if (!BuildScriptFile(input, ScriptBuildOptions{}, file, error))
        throw std::runtime_error(error);
    return file;
}

enum class Road { Scene, BuiltinMath, BuiltinSameHandler };

void RunLoop(benchmark::State& state, Road road) {
    const std::string instruction = road == Road::Scene         ? "  .byte 0xB6, 0x10\n"
                                    : road == Road::BuiltinMath ? "  OPMATH_ABSI\n"
                                                                : "  .byte 0xA5, 0x10\n";
    const std::vector<unsigned char> file = Build(LoopScript(instruction));
    CGameScene scene;
    for (auto _ : state) {
        BenchSceneProcess process(scene, file);
        RegisterBuiltinFamilies(process);
        process.SetCommandFamily(kFamilyPolygon, &BenchSceneFamily);
        // Comes after RegisterBuiltinFamilies so that this handler replaces the registered math
        // family instead of being overwritten by it.
        if (road == Road::BuiltinSameHandler)
            process.SetFamilyHandler(kFamilyMath, &BenchBuiltinFamily);
        process.SetTraceLevel(0);
        process.StartThread(u"main.spt", u"");
        CScriptThread* thread = process.GetThreadTable().FindThread(1);
        // One Update need not finish the script, so it is called until the thread reports its end.
        while (thread->GetState() != THREAD_ENDED)
            process.Update();
        // All three variants turn -5 into 5, so any other value means the instruction did not run
        // as intended.
        if (thread->GetContext().Integer(SCRIPT_REG_IR1) != 5)
            state.SkipWithError("wrong result");
    }
    // Counts loop passes, a million per script run, which spreads the cost of creating the process
    // thinly. The loop's own three instructions are included in each item.
    state.SetItemsProcessed(state.iterations() * kIterations);
}

void SceneFamilyLoop(benchmark::State& state) {
    RunLoop(state, Road::Scene);
}
void BuiltinMathLoop(benchmark::State& state) {
    RunLoop(state, Road::BuiltinMath);
}
void BuiltinSameHandlerLoop(benchmark::State& state) {
    RunLoop(state, Road::BuiltinSameHandler);
}

} // namespace

BENCHMARK(SceneFamilyLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BuiltinMathLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BuiltinSameHandlerLoop)->Unit(benchmark::kMillisecond);
