#pragma once
// Sinks for the engine's diagnostic lines. Callers format with Printf and the
// engine's formatter; each sink writes one line per Write.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/text/format.h"

class IDebugOutput {
public:
    static constexpr std::size_t kPrintfBufferSize = 1024;

    virtual ~IDebugOutput() = default;
    virtual void Write(const char16_t* text) = 0;
    virtual void Flush() {}
    virtual void Clear() {}
    virtual void Close() {}

    // Text beyond 1023 units is cut.
    template <class... Args> void Printf(const char16_t* format, const Args&... args) {
        char16_t buffer[kPrintfBufferSize];
        FormatTo(buffer, kPrintfBufferSize, format, args...);
        Write(buffer);
    }
    void WriteString(const std::u16string& text) { Write(text.c_str()); }
};

class CDebugNullOutput : public IDebugOutput {
public:
    void Write(const char16_t*) override {}
};

// Writes each line in code page 932 followed by a line feed. The stream
// belongs to whoever opened it.
class CDebugStreamOutput : public IDebugOutput {
public:
    explicit CDebugStreamOutput(std::FILE* stream);
    void Write(const char16_t* text) override;
    void Flush() override;

private:
    static void WriteToStream(CDebugStreamOutput* self, const char16_t* text);
    static void WriteNothing(CDebugStreamOutput* self, const char16_t* text);

    void (*m_write)(CDebugStreamOutput*, const char16_t*);
    std::FILE* m_stream;
};

// The list-box window of the debug display, headless until the engine has a
// window layer: it keeps its lines in memory, and a user can close it.
class CDebugListWindow {
public:
    static constexpr const char16_t* kClassName = u"LISTBOX";
    static constexpr const char16_t* kTitle = u"デバッグ表示";
    static constexpr std::uint32_t kStyle = 0x10EF0100u;
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 200;

    explicit CDebugListWindow(const void* moduleInstance) : m_moduleInstance(moduleInstance) {}

    bool Exists() const;
    void AddLine(const char16_t* text); // and selects it, so the list scrolls to it
    void RemoveAllLines();
    void Destroy();
    // What the user's close button does.
    void CloseByUser() { Destroy(); }

    std::vector<std::u16string> Lines() const;
    int SelectedLine() const;
    const void* ModuleInstance() const { return m_moduleInstance; }

private:
    // Stands in for the window's message queue, which serialises the callers.
    mutable std::mutex m_mutex;
    const void* m_moduleInstance;
    std::vector<std::u16string> m_lines;
    int m_selected = -1;
    bool m_destroyed = false;
};

class CDebugListBoxOutput : public IDebugOutput {
public:
    // A null instance means the running program.
    explicit CDebugListBoxOutput(const void* moduleInstance);
    ~CDebugListBoxOutput() override;
    void Write(const char16_t* text) override;
    void Clear() override;
    void Close() override;

    // The current window, or null after Close; shared so a test can keep
    // looking at a window the user closed.
    std::shared_ptr<CDebugListWindow> Window() const;

private:
    void EnsureWindowLocked();

    const void* m_moduleInstance;
    // The game thread and the window thread write at once: one of them alone
    // may bring back a window the user closed.
    mutable std::mutex m_windowMutex;
    std::shared_ptr<CDebugListWindow> m_window;
};

// Fans each call out to its sinks, which it does not own.
class CDebugOutputList : public IDebugOutput {
public:
    // Null is ignored; a sink already held moves to the end.
    void Add(IDebugOutput* sink);
    void Write(const char16_t* text) override;
    void Flush() override;
    void Clear() override;
    void Close() override;

    const std::vector<IDebugOutput*>& Sinks() const { return m_sinks; }

private:
    std::vector<IDebugOutput*> m_sinks;
};
