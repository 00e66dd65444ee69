/*
 * Carries diagnostic lines to a C stream, to an in-memory list window, or to several sinks in
 * turn. The list-box sink checks under its own lock that a window exists before it writes or
 * clears, then calls the window, which guards its lines with a second lock; the order is sink
 * first, window second. The fan-out list takes no lock and calls its sinks in the order they are
 * held.
 */
#include "core/debug/debug_output.h"

#include <algorithm>

namespace {
// Marks the running program where a caller passes no module instance.
const char kThisProgram = 0;
} // namespace

// The writer is chosen once here, so Write needs no null test and WriteToStream can rely on a
// stream being there.
CDebugStreamOutput::CDebugStreamOutput(std::FILE* stream)
    : m_write(stream != nullptr ? &WriteToStream : &WriteNothing), m_stream(stream) {}

void CDebugStreamOutput::Write(const char16_t* text) {
    m_write(this, text);
}

void CDebugStreamOutput::Flush() {
    if (m_stream != nullptr)
        std::fflush(m_stream);
}

void CDebugStreamOutput::WriteToStream(CDebugStreamOutput* self, const char16_t* text) {
    // The narrow format converts the wide text to code page 932.
    const std::string line = Format("%S\n", text);
    std::fwrite(line.data(), 1, line.size(), self->m_stream);
}

void CDebugStreamOutput::WriteNothing(CDebugStreamOutput*, const char16_t*) {}

bool CDebugListWindow::Exists() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_destroyed;
}

void CDebugListWindow::AddLine(const char16_t* text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_destroyed)
        return;
    m_lines.emplace_back(text != nullptr ? text : u"");
    // The selection is the index of the newest line: after the third line it is 2. With no lines
    // it is -1.
    m_selected = static_cast<int>(m_lines.size()) - 1;
}

void CDebugListWindow::RemoveAllLines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
    m_selected = -1;
}

void CDebugListWindow::Destroy() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_destroyed = true;
    m_lines.clear();
    m_selected = -1;
}

std::vector<std::u16string> CDebugListWindow::Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

int CDebugListWindow::SelectedLine() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_selected;
}

CDebugListBoxOutput::CDebugListBoxOutput(const void* moduleInstance)
    : m_moduleInstance(moduleInstance != nullptr ? moduleInstance : &kThisProgram) {
    std::lock_guard<std::mutex> lock(m_windowMutex);
    EnsureWindowLocked();
}

CDebugListBoxOutput::~CDebugListBoxOutput() {
    Close();
}

std::shared_ptr<CDebugListWindow> CDebugListBoxOutput::Window() const {
    std::lock_guard<std::mutex> lock(m_windowMutex);
    return m_window;
}

// The caller must hold m_windowMutex, which is not recursive. A destroyed window is replaced, not
// reopened, so its old lines do not return, while holders of the old pointer keep a valid object.
void CDebugListBoxOutput::EnsureWindowLocked() {
    if (m_window == nullptr || !m_window->Exists())
        m_window = std::make_shared<CDebugListWindow>(m_moduleInstance);
}

void CDebugListBoxOutput::Write(const char16_t* text) {
    std::lock_guard<std::mutex> lock(m_windowMutex);
    EnsureWindowLocked();
    m_window->AddLine(text);
}

void CDebugListBoxOutput::Clear() {
    std::lock_guard<std::mutex> lock(m_windowMutex);
    EnsureWindowLocked();
    m_window->RemoveAllLines();
}

// Closing is not final: the next Write or Clear makes a new window.
void CDebugListBoxOutput::Close() {
    std::lock_guard<std::mutex> lock(m_windowMutex);
    if (m_window != nullptr)
        m_window->Destroy();
    m_window.reset();
}

void CDebugOutputList::Add(IDebugOutput* sink) {
    if (sink == nullptr)
        return;
    // With A, B, C held, adding A again gives B, C, A, so no sink gets a line twice.
    m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
    m_sinks.push_back(sink);
}

void CDebugOutputList::Write(const char16_t* text) {
    for (IDebugOutput* sink : m_sinks)
        sink->Write(text);
}

void CDebugOutputList::Flush() {
    for (IDebugOutput* sink : m_sinks)
        sink->Flush();
}

void CDebugOutputList::Clear() {
    for (IDebugOutput* sink : m_sinks)
        sink->Clear();
}

void CDebugOutputList::Close() {
    for (IDebugOutput* sink : m_sinks)
        sink->Close();
}
