#include "platform/os/crash_guard.h"

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform::os {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr std::size_t kAltStackSize = 64 * 1024;

alignas(16) char g_altStack[kAltStackSize];
sigjmp_buf g_jump;
CrashRecord g_record;
volatile sig_atomic_t g_active = 0;
volatile pid_t g_guardedThread = 0;

pid_t CurrentTid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void Fill(int sig, const siginfo_t* info, const ucontext_t* context) {
    CrashRecord& r = g_record;
    std::memset(&r, 0, sizeof(r));
    const greg_t* g = context->uc_mcontext.gregs;
    r.rax = static_cast<std::uint64_t>(g[REG_RAX]);
    r.rbx = static_cast<std::uint64_t>(g[REG_RBX]);
    r.rcx = static_cast<std::uint64_t>(g[REG_RCX]);
    r.rdx = static_cast<std::uint64_t>(g[REG_RDX]);
    r.rsi = static_cast<std::uint64_t>(g[REG_RSI]);
    r.rdi = static_cast<std::uint64_t>(g[REG_RDI]);
    r.rbp = static_cast<std::uint64_t>(g[REG_RBP]);
    r.rsp = static_cast<std::uint64_t>(g[REG_RSP]);
    r.r8 = static_cast<std::uint64_t>(g[REG_R8]);
    r.r9 = static_cast<std::uint64_t>(g[REG_R9]);
    r.r10 = static_cast<std::uint64_t>(g[REG_R10]);
    r.r11 = static_cast<std::uint64_t>(g[REG_R11]);
    r.r12 = static_cast<std::uint64_t>(g[REG_R12]);
    r.r13 = static_cast<std::uint64_t>(g[REG_R13]);
    r.r14 = static_cast<std::uint64_t>(g[REG_R14]);
    r.r15 = static_cast<std::uint64_t>(g[REG_R15]);
    r.rip = static_cast<std::uint64_t>(g[REG_RIP]);
    r.eflags = static_cast<std::uint32_t>(g[REG_EFL]);
    r.address = r.rip;
    // Copied here: once the guard has jumped back, its own calls run over
    // the faulting frame's stack.
    r.stackReadable = ReadProcessMemory(reinterpret_cast<const void*>(r.rsp), r.stack, sizeof r.stack);
    switch (sig) {
    case SIGSEGV:
    case SIGBUS:
        r.code = kExceptionAccessViolation;
        r.parameterCount = 2;
        // Bit 1 of the page-fault error code marks a write.
        r.parameters[0] = sig == SIGSEGV ? ((static_cast<std::uint64_t>(g[REG_ERR]) >> 1) & 1) : 0;
        r.parameters[1] = reinterpret_cast<std::uint64_t>(info->si_addr);
        break;
    case SIGILL:
        r.code = kExceptionIllegalInstruction;
        break;
    default:
        r.code = info->si_code == FPE_INTOVF ? kExceptionIntOverflow : kExceptionIntDivideByZero;
        break;
    }
}

void Handler(int sig, siginfo_t* info, void* context) {
    if (g_active == 0 || CurrentTid() != g_guardedThread) {
        // Not ours: the default action, as if no guard were there.
        std::signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    Fill(sig, info, static_cast<const ucontext_t*>(context));
    g_active = 0;
    siglongjmp(g_jump, 1);
}

} // namespace

bool RunGuarded(std::int32_t (*body)(void* argument), void* argument, std::int32_t* result, CrashRecord* record) {
    stack_t alt{};
    alt.ss_sp = g_altStack;
    alt.ss_size = kAltStackSize;
    stack_t oldAlt{};
    const bool altSet = sigaltstack(&alt, &oldAlt) == 0;
    struct sigaction action {};
    action.sa_sigaction = Handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    struct sigaction old[4];
    for (int i = 0; i < 4; ++i)
        sigaction(kSignals[i], &action, &old[i]);

    bool completed;
    if (sigsetjmp(g_jump, 1) == 0) {
        g_guardedThread = CurrentTid();
        g_active = 1;
        const std::int32_t r = body(argument);
        g_active = 0;
        if (result != nullptr)
            *result = r;
        completed = true;
    } else {
        if (record != nullptr)
            *record = g_record;
        completed = false;
    }
    for (int i = 0; i < 4; ++i)
        sigaction(kSignals[i], &old[i], nullptr);
    if (altSet)
        sigaltstack(&oldAlt, nullptr);
    return completed;
}

bool ReadProcessMemory(const void* address, void* out, std::size_t size) {
    if (size == 0)
        return true;
    if (address == nullptr || out == nullptr)
        return false;
    iovec local{out, size};
    iovec remote{const_cast<void*>(address), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

void WriteCrashText(const char16_t* text, std::size_t length) {
    char buffer[512];
    std::size_t used = 0;
    auto flush = [&] {
        std::size_t done = 0;
        while (done < used) {
            const ssize_t n = write(STDERR_FILENO, buffer + done, used - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        used = 0;
    };
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (used + 4 > sizeof(buffer))
            flush();
        if (c < 0x80) {
            buffer[used++] = static_cast<char>(c);
        } else if (c < 0x800) {
            buffer[used++] = static_cast<char>(0xC0 | (c >> 6));
            buffer[used++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            buffer[used++] = static_cast<char>(0xE0 | (c >> 12));
            buffer[used++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buffer[used++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            buffer[used++] = static_cast<char>(0xF0 | (c >> 18));
            buffer[used++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            buffer[used++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buffer[used++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    flush();
}

} // namespace platform::os
