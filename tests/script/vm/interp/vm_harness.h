/*
 * Lets a test write a script as assembler text, run it in a CScriptProcess and look at what it
 * printed or where it stopped. AsmProcess keeps the built files by name and serves them when the
 * process asks for a script; debug output is collected line by line in LineOutput. StartMain
 * prepares a process and thread 1, and RunMain and RunMainError drive it to the end, the first
 * reporting an exception as a test failure, the second returning its code. A script has to be
 * added before the process loads it, since the lookup goes by name at that moment.
 */
#pragma once
// Runs assembled programs in a real process: scripts are assembled, built
// into compiled files and handed to the library by name.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/debug/debug_output.h"
#include "core/errors/exception.h"
#include "script/vm/process/script_process.h"
#include "tools/script_asm/assembled_build.h"

namespace vm_test {

// Meant for messages: a code unit from 0x80 up turns into a question mark, so a character made of
// a surrogate pair gives two of them.
inline std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

class LineOutput : public IDebugOutput {
public:
    void Write(const char16_t* text) override { lines.emplace_back(text); }
    std::vector<std::u16string> lines;
};

// A build error is recorded as a non-fatal failure, and the caller still gets whatever is in file.
// Text that does not assemble throws from AssembleScript instead.
inline std::vector<unsigned char> BuildFile(const std::string& source,
                                            std::vector<ScriptBuildLabel>* labels = nullptr) {
    const ScriptAsmOutput assembled = AssembleScript(source);
    ScriptBuildInput input = ToBuildInput(assembled);
    if (labels != nullptr)
        *labels = input.labels;
    std::vector<unsigned char> file;
    std::string error;
    if (!BuildScriptFile(input, ScriptBuildOptions{}, file, error))
        ADD_FAILURE() << error;
    return file;
}

// Builds a file from table entries alone, with no code in the input; the labelTable option selects
// this kind of file.
inline std::vector<unsigned char> BuildLabelTable(const std::vector<ScriptBuildTableEntry>& entries) {
    ScriptBuildInput input;
    input.tableEntries = entries;
    ScriptBuildOptions options;
    options.labelTable = true;
    std::vector<unsigned char> file;
    std::string error;
    if (!BuildScriptFile(input, options, file, error))
        ADD_FAILURE() << error;
    return file;
}

class AsmProcess : public CScriptProcess {
public:
    AsmProcess() {
        // The smart pointer takes over the object. The plain pointer is kept for reading the lines
        // and must not be deleted.
        output = new LineOutput();
        SetDebugOutput(smart_ptr<IDebugOutput>(output));
    }

    // Keeps two forms under one name: the built file for loading, and the assembled code with its
    // labels for Listing. Adding the same name again replaces both.
    void AddScript(const std::u16string& name, const std::string& source) {
        files[name] = BuildFile(source);
        assembled[name] = AssembleScript(source);
    }

    // Where the thread stands, with the disassembly of its script.
    std::string Listing(std::int32_t thread = 1) {
        CScriptThread* t = GetThreadTable().FindThread(thread);
        if (t == nullptr || t->GetContextHolder().IsEmpty())
            return "(no thread)";
        const register_script& c = t->GetContext();
        const auto found = assembled.find(c.GetScriptName());
        std::string text =
            "at offset " + std::to_string(c.GetInstructionPointer()) + " of " + Narrow(c.GetScriptName()) + "\n";
        // A script that was not added through AddScript has no assembled form, so its listing is
        // just the position line.
        if (found != assembled.end())
            text += DisassembleScript(found->second.code, found->second.labels);
        return text;
    }

    // Names that were added here win; the base class handles the others. The bytes are copied into
    // a buffer allocated for the caller, and decoder is left untouched for scripts served from
    // files.
    bool LoadSpecialScript(const std::u16string& name, smart_ptr<unsigned char>* code,
                           ScriptTextDecoder* decoder) override {
        const auto found = files.find(name);
        if (found == files.end())
            return CScriptProcess::LoadSpecialScript(name, code, decoder);
        code->Allocate(static_cast<std::int64_t>(found->second.size()));
        for (std::size_t i = 0; i < found->second.size(); ++i)
            code->At(static_cast<std::int64_t>(i)) = found->second[i];
        // Counts loads served from files, starting from 0 for a new name, so a test can tell
        // whether a script was loaded again.
        ++loads[name];
        return true;
    }

    // Frames until thread 1 has ended, at most a bound of them.
    int RunToEnd(int maxFrames = 100) {
        int frames = 0;
        while (frames < maxFrames) {
            Update();
            ++frames;
            CScriptThread* thread = GetThreadTable().FindThread(1);
            if (thread == nullptr || thread->GetState() == THREAD_ENDED)
                break;
        }
        return frames;
    }

    // Both accessors dereference the result of the lookup at once, so the thread must still exist;
    // Listing and RunToEnd test for null instead.
    register_script& Context(std::int32_t thread = 1) { return GetThreadTable().FindThread(thread)->GetContext(); }
    CScriptThread& Thread(std::int32_t thread = 1) { return *GetThreadTable().FindThread(thread); }

    // Lines that carry the tag, without their position prefix.
    std::vector<std::u16string> Tagged(const std::u16string& tag) const {
        std::vector<std::u16string> out;
        // With the tag "a", a line ending in "> a: 5" yields "5". Lines without the marker are
        // skipped, and the order of output is kept.
        const std::u16string marker = u"> " + tag + u": ";
        for (const std::u16string& line : output->lines) {
            const std::size_t at = line.find(marker);
            if (at != std::u16string::npos)
                out.push_back(line.substr(at + marker.size()));
        }
        return out;
    }

    LineOutput* output = nullptr;
    std::map<std::u16string, std::vector<unsigned char>> files;
    std::map<std::u16string, ScriptAsmOutput> assembled;
    std::map<std::u16string, int> loads;
};

// The last line carrying the tag, or "(none)".
inline std::u16string LastTagged(const AsmProcess& p, const std::u16string& tag) {
    const auto lines = p.Tagged(tag);
    return lines.empty() ? u"(none)" : lines.back();
}

// Searches whole lines, position prefix included, unlike Tagged.
inline bool HasLineWith(const AsmProcess& p, const std::u16string& text) {
    for (const auto& line : p.output->lines)
        if (line.find(text) != std::u16string::npos)
            return true;
    return false;
}

// Starts thread 1 on "main.spt" as the engine does: from the start buffer.
inline std::unique_ptr<AsmProcess> StartMain(const std::string& source, std::int32_t traceLevel = 8) {
    auto process = std::make_unique<AsmProcess>();
    process->SetTraceLevel(traceLevel);
    process->AddScript(u"main.spt", source);
    EXPECT_TRUE(process->StartThread(u"main.spt", u""));
    return process;
}

// A process that has run "main.spt" (the source) from a new thread to its end.
inline std::unique_ptr<AsmProcess> RunMain(const std::string& source, std::int32_t traceLevel = 8) {
    auto process = StartMain(source, traceLevel);
    try {
        // The exception is caught here so that the failure can show the code, the message and the
        // listing, and so that the caller still gets the process to inspect.
        process->RunToEnd();
    } catch (const IException& e) {
        ADD_FAILURE() << "exception " << std::hex << e.GetCode() << " " << Narrow(e.GetMessage()) << "\n"
                      << process->Listing();
    }
    return process;
}

// The code of the exception that ended the run, 0 when none did.
inline std::uint32_t RunMainError(const std::string& source, std::unique_ptr<AsmProcess>* out = nullptr,
                                  std::int32_t traceLevel = 8) {
    auto process = StartMain(source, traceLevel);
    std::uint32_t code = 0;
    try {
        // The result is also 0 when the run stops at the frame bound with the thread still going.
        process->RunToEnd();
    } catch (const IException& e) {
        code = e.GetCode();
    }
    // Hands over the process after the run, also after an exception, so a test can look at the
    // output and the thread that failed.
    if (out != nullptr)
        *out = std::move(process);
    return code;
}

} // namespace vm_test
