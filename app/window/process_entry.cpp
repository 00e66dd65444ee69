/*
 * Runs a function under the platform's crash guard and turns failures into text.
 * RunUnderCrashGuard clears the static record and buffer, lets the guard call the body, and on a
 * fault keeps the filled record through CrashFilter and formats it with BuildCrashReport. The
 * report then goes out twice: up to the head length as crash text, and whole in a message box.
 * FormatExceptionMessage is the separate path for C++ exceptions and builds an ordinary string.
 */
#include "app/window/process_entry.h"

#include <cstring>

#include "core/errors/detailed_exception.h"
#include "core/errors/exception.h"
#include "core/text/format.h"

namespace {

// Static, so the report needs neither heap nor a large stack frame after a fault. There is one set
// per process and each guarded run starts by clearing it, so runs must not overlap.
platform::os::CrashRecord g_record;
const platform::os::CrashRecord* g_filtered = nullptr;
char16_t g_report[kCrashReportSize];

// Appends without allocating: the report is built right after a fault.
class ReportWriter {
public:
    ReportWriter(char16_t* out, std::size_t capacity) : m_out(out), m_capacity(capacity) {}

    void Text(const char16_t* text) {
        while (*text != 0)
            Put(*text++);
    }
    void Hex(std::uint64_t value, int digits, bool upper) {
        const char16_t* set = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
        // Takes four bits at a time from the top digit down and keeps leading zeros: value 0x1f
        // with 4 digits shifts by 12, 8, 4 and 0 and gives 001f.
        for (int i = digits - 1; i >= 0; --i)
            Put(set[(value >> (i * 4)) & 0xF]);
    }
    // "%p": sixteen upper-case digits.
    void Pointer(std::uint64_t value) { Hex(value, 16, true); }
    std::size_t Length() const { return m_length; }
    void Finish() { m_out[m_length < m_capacity ? m_length : m_capacity - 1] = 0; }

private:
    void Put(char16_t c) {
        // Keeps one place free for the terminator: a capacity of 4 stores three characters and
        // drops the rest silently, so Length counts only what was stored.
        if (m_length + 1 < m_capacity)
            m_out[m_length++] = c;
    }

    char16_t* m_out;
    std::size_t m_capacity;
    std::size_t m_length = 0;
};

} // namespace

std::int32_t CrashFilter(const platform::os::CrashRecord* record) {
    g_filtered = record;
    return 1;
}

const platform::os::CrashRecord* GetCrashRecord() {
    return g_filtered;
}

std::size_t BuildCrashReport(const platform::os::CrashRecord& r, const std::uint8_t* stack, char16_t* out,
                             std::size_t capacity, std::size_t* headLength) {
    if (out == nullptr || capacity == 0)
        return 0;
    ReportWriter w(out, capacity);
    w.Text(u"致命的なエラーが発生しました。以下はエラー情報です。\n\n");
    w.Text(u"Exception Code:0x");
    w.Hex(r.code, 8, false);
    w.Text(u" Address:0x");
    w.Pointer(r.address);
    w.Text(u"\nException Parameters: ");
    // The count is cut to the platform's limit, so a larger value in the record does not lead the
    // loop beyond it.
    const std::uint32_t count =
        r.parameterCount < platform::os::kCrashMaxParameters ? r.parameterCount : platform::os::kCrashMaxParameters;
    for (std::uint32_t i = 0; i < count; ++i) {
        w.Text(u"0x");
        w.Pointer(r.parameters[i]);
        w.Text(u" ");
    }
    w.Text(u"\n\nRegister Parameters\n");
    const struct {
        const char16_t* name;
        std::uint64_t value;
    } registers[16] = {
        {u"rax:0x", r.rax}, {u" rbx:0x", r.rbx}, {u" rcx:0x", r.rcx}, {u" rdx:0x", r.rdx},
        {u"rsi:0x", r.rsi}, {u" rdi:0x", r.rdi}, {u" rbp:0x", r.rbp}, {u" rsp:0x", r.rsp},
        {u" r8:0x", r.r8},  {u"  r9:0x", r.r9},  {u" r10:0x", r.r10}, {u" r11:0x", r.r11},
        {u"r12:0x", r.r12}, {u" r13:0x", r.r13}, {u" r14:0x", r.r14}, {u" r15:0x", r.r15},
    };
    for (int i = 0; i < 16; ++i) {
        w.Text(registers[i].name);
        w.Pointer(registers[i].value);
        if (i % 4 == 3)
            w.Text(u"\n");
    }
    w.Text(u"eflags:0x");
    w.Hex(r.eflags, 8, false);
    w.Text(u" rip:0x");
    w.Pointer(r.rip);
    w.Text(u"\n\nStack Status (0x");
    w.Pointer(r.rsp);
    w.Text(u")\n");
    // Taken before the stack bytes so that a caller can cut the text here; the early return above
    // leaves it unwritten.
    if (headLength != nullptr)
        *headLength = w.Length();
    if (stack != nullptr) {
        for (std::size_t i = 0; i < platform::os::kCrashStackBytes; ++i) {
            w.Hex(stack[i], 2, false);
            w.Text(u" ");
            if (i % 16 == 15)
                w.Text(u"\n");
        }
    }
    w.Finish();
    return w.Length();
}

std::int32_t RunUnderCrashGuard(std::int32_t (*body)(void* argument), void* argument) {
    std::memset(g_report, 0, sizeof(g_report));
    std::memset(&g_record, 0, sizeof(g_record));
    g_filtered = nullptr;
    std::int32_t result = 0;
    // True means the body ended without a fault, and its own result is passed on.
    if (platform::os::RunGuarded(body, argument, &result, &g_record))
        return result;
    // The record is static, so the pointer GetCrashRecord hands out stays valid after this
    // function returns.
    CrashFilter(&g_record);
    std::size_t head = 0;
    BuildCrashReport(g_record, g_record.stackReadable ? g_record.stack : nullptr, g_report, kCrashReportSize, &head);
    platform::os::WriteCrashText(g_report, head);
    platform::window::MessageBoxW(nullptr, g_report, kCrashCaption,
                                  platform::window::MB_ICONHAND | platform::window::MB_SYSTEMMODAL);
    return -1;
}

std::u16string FormatExceptionMessage(const IException& e) {
    const char16_t* message = e.GetMessage();
    if (message == nullptr || message[0] == 0)
        message = GetSystemErrorMessage(static_cast<std::int32_t>(e.GetCode()));
    std::u16string text = Format(u"%s code[0x%08lx,0x%08lx]", message, e.GetCode(), e.GetSubCode());
    // What was looked for, or where it happened, on a line of its own.
    if (const auto* detailed = dynamic_cast<const CDetailedException*>(&e);
        detailed != nullptr && !detailed->Detail().empty())
        text += u"\n" + detailed->Detail();
    return text;
}
