/*
 * Lets tests drive a CScriptProcess with C++ functions in place of interpreted code, and supplies
 * script files that exist only in memory. A test adds threads and passes a function to RunTurn;
 * the process then calls Execute for a thread's turn, which forwards to that function. Script
 * files are built with the script builder, stored by name and served through plain callbacks that
 * find their owner through one static pointer. Therefore only one MemoryScriptFiles object can
 * serve them at a time, and it has to live as long as files are read.
 */
#pragma once
// A process whose turns run test code, a sink that keeps what the process
// writes, and a way to give a thread a turn on code of the test's own.

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/debug/debug_output.h"
#include "core/io/file_io_callbacks.h"
#include "script/vm/process/script_process.h"
#include "script/vm/value_pool.h"
#include "tools/script_builder/script_builder.h"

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
        // The holder made on the next line takes ownership, so this plain pointer is usable only
        // while the process keeps that sink.
        output = new CaptureOutput();
        SetDebugOutput(smart_ptr<IDebugOutput>(output));
    }
    std::uint32_t Execute() override {
        // Counted even when no function is set, so a test can call Update directly and see whether
        // a thread got its turn.
        ++turns;
        if (turn)
            turn(*this);
        return 1;
    }
    // Makes a running thread with its own context and stack.
    std::int32_t AddThread(const std::u16string& scriptName = u"main.spt", std::uint32_t line = 0,
                           std::uint32_t codeSize = 64) {
        // Number 0 belongs to the event thread that a new table already has, so the first thread
        // added gets 1.
        const std::int32_t number = GetThreadTable().CreateThread();
        CScriptThread* thread = GetThreadTable().FindThread(number);
        smart_ptr<register_script> context(new register_script());
        smart_ptr<unsigned char> code;
        // Only the length matters for turns, since they run C++ functions and do not decode these
        // bytes.
        code.Allocate(codeSize);
        context->SetCode(scriptName, code);
        context->SetLineNumber(line);
        thread->SetContext(context);
        thread->SetStack(smart_ptr<CScriptStack>(new CScriptStack(&GetHeap())));
        // Set last, so that the thread counts as running only once its context and stack are in
        // place.
        thread->SetState(THREAD_RUNNING, 0);
        return number;
    }
    // One run in which the thread's turn is the given code.
    void RunTurn(const std::function<void(ProbeProcess&)>& code) {
        // Every running thread that gets a turn calls this same function, so with several threads
        // it has to look at GetCurrentThread to tell them apart. An exception from it passes on to
        // the caller of RunTurn.
        turn = code;
        Run();
        // The function may have captured locals of the test, so it is not kept; a later Update
        // then only counts the turn.
        turn = nullptr;
    }

    CaptureOutput* output = nullptr;
    std::function<void(ProbeProcess&)> turn;
    int turns = 0;
};

// The parameter type turns a plain literal such as 4 into a 64-bit integer before CreateValue sees
// it.
inline smart_ptr<variable> IntValue(std::int64_t value) {
    return CreateValue(value);
}

inline smart_ptr<variable> FloatValue(double value) {
    return CreateValue(value);
}

// Compiled script files kept in memory and reached through the file
// functions, so that the library's folder source reads them by name.
class MemoryScriptFiles {
public:
    // The file callbacks get no pointer to their owner, so the newest object registers itself here
    // for them.
    MemoryScriptFiles() { Current() = this; }
    ~MemoryScriptFiles() { Current() = nullptr; }
    // The destructor of a copy would clear the static pointer while the original was still in use.
    MemoryScriptFiles(const MemoryScriptFiles&) = delete;
    MemoryScriptFiles& operator=(const MemoryScriptFiles&) = delete;

    // A script of codeSize bytes (each byte its offset's low bits) with labels.
    void AddScript(const std::u16string& name, std::uint32_t codeSize, const std::vector<ScriptBuildLabel>& labels) {
        ScriptBuildInput input;
        // The pattern lets a test verify a position by reading the byte there: offset 40 holds 40,
        // and offset 256 starts again at 0.
        for (std::uint32_t i = 0; i < codeSize; ++i)
            input.code.push_back(static_cast<unsigned char>(i));
        input.labels = labels;
        std::vector<unsigned char> file;
        std::string error;
        // Throwing stops the test at once, so it cannot go on with a file that was never stored.
        if (!BuildScriptFile(input, ScriptBuildOptions(), file, error))
            throw std::runtime_error(error);
        files[name] = file;
    }
    void Attach(CScriptProcess& process) {
        FileIoCallbacks callbacks{&Open, &Read, &Seek, &Size, &Close};
        process.SetFileCallbacks(&callbacks);
        process.SetScriptDirectory(u"");
    }

    std::map<std::u16string, std::vector<unsigned char>> files;
    // Names in the order of their successful opens; a lookup that finds nothing leaves no entry.
    std::vector<std::u16string> opened;

private:
    struct Handle {
        // Points into the map's element, so the file must stay in the map, unreplaced, until the
        // handle is closed.
        const std::vector<unsigned char>* data;
        std::uint64_t position;
    };
    static MemoryScriptFiles*& Current() {
        static MemoryScriptFiles* current = nullptr;
        return current;
    }
    static void* Open(const char16_t* path, std::uint32_t, std::uint32_t, std::uint32_t) {
        MemoryScriptFiles* self = Current();
        const auto it = self->files.find(path);
        if (it == self->files.end())
            return nullptr;
        self->opened.emplace_back(path);
        return new Handle{&it->second, 0};
    }
    static bool Read(void* handle, void* buffer, std::uint32_t count, std::uint32_t* done, void*) {
        auto* h = static_cast<Handle*>(handle);
        const std::uint64_t left = h->data->size() - h->position;
        // The count is cut to what is left: with 10 bytes, position 8 and a count of 4, n is 2. At
        // the end n is 0 and the read still succeeds.
        const std::uint32_t n = count < left ? count : static_cast<std::uint32_t>(left);
        std::copy_n(h->data->data() + h->position, n, static_cast<unsigned char*>(buffer));
        h->position += n;
        if (done != nullptr)
            *done = n;
        return true;
    }
    static bool Seek(void* handle, std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin) {
        auto* h = static_cast<Handle*>(handle);
        // Origin 0 counts from the start, 1 from the current position and any other value from the
        // end: in a 10-byte file, offset -4 with origin 2 gives position 6.
        const std::int64_t base = origin == 0   ? 0
                                  : origin == 1 ? static_cast<std::int64_t>(h->position)
                                                : static_cast<std::int64_t>(h->data->size());
        h->position = static_cast<std::uint64_t>(base + offset);
        if (newPosition != nullptr)
            *newPosition = static_cast<std::int64_t>(h->position);
        return true;
    }
    static bool Size(void* handle, std::uint64_t* size) {
        *size = static_cast<Handle*>(handle)->data->size();
        return true;
    }
    static bool Close(void* handle) {
        // Open allocates the handle and gives it to its caller, so each one must be closed exactly
        // once.
        delete static_cast<Handle*>(handle);
        return true;
    }
};
