#include "core/debug/debug_output.h"

#include <algorithm>

namespace {
// Marks the running program where a caller passes no module instance.
const char kThisProgram = 0;
} // namespace

CDebugStreamOutput::CDebugStreamOutput(std::FILE* stream)
    : write_(stream != nullptr ? &WriteToStream : &WriteNothing), stream_(stream) {}

void CDebugStreamOutput::Write(const char16_t* text) {
    write_(this, text);
}

void CDebugStreamOutput::Flush() {
    if (stream_ != nullptr)
        std::fflush(stream_);
}

void CDebugStreamOutput::WriteToStream(CDebugStreamOutput* self, const char16_t* text) {
    // The narrow format converts the wide text to code page 932.
    const std::string line = Format("%S\n", text);
    std::fwrite(line.data(), 1, line.size(), self->stream_);
}

void CDebugStreamOutput::WriteNothing(CDebugStreamOutput*, const char16_t*) {}

bool CDebugListWindow::Exists() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !destroyed_;
}

void CDebugListWindow::AddLine(const char16_t* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (destroyed_)
        return;
    lines_.emplace_back(text != nullptr ? text : u"");
    selected_ = static_cast<int>(lines_.size()) - 1;
}

void CDebugListWindow::RemoveAllLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    selected_ = -1;
}

void CDebugListWindow::Destroy() {
    std::lock_guard<std::mutex> lock(mutex_);
    destroyed_ = true;
    lines_.clear();
    selected_ = -1;
}

std::vector<std::u16string> CDebugListWindow::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

int CDebugListWindow::SelectedLine() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return selected_;
}

CDebugListBoxOutput::CDebugListBoxOutput(const void* moduleInstance)
    : moduleInstance_(moduleInstance != nullptr ? moduleInstance : &kThisProgram) {
    EnsureWindow();
}

CDebugListBoxOutput::~CDebugListBoxOutput() {
    Close();
}

void CDebugListBoxOutput::EnsureWindow() {
    if (window_ == nullptr || !window_->Exists())
        window_ = std::make_shared<CDebugListWindow>(moduleInstance_);
}

void CDebugListBoxOutput::Write(const char16_t* text) {
    EnsureWindow();
    window_->AddLine(text);
}

void CDebugListBoxOutput::Clear() {
    EnsureWindow();
    window_->RemoveAllLines();
}

void CDebugListBoxOutput::Close() {
    if (window_ != nullptr)
        window_->Destroy();
    window_.reset();
}

void CDebugOutputList::Add(IDebugOutput* sink) {
    if (sink == nullptr)
        return;
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
    sinks_.push_back(sink);
}

void CDebugOutputList::Write(const char16_t* text) {
    for (IDebugOutput* sink : sinks_)
        sink->Write(text);
}

void CDebugOutputList::Flush() {
    for (IDebugOutput* sink : sinks_)
        sink->Flush();
}

void CDebugOutputList::Clear() {
    for (IDebugOutput* sink : sinks_)
        sink->Clear();
}

void CDebugOutputList::Close() {
    for (IDebugOutput* sink : sinks_)
        sink->Close();
}
