/*
 * Runs a function so that a processor fault inside it becomes a false return with a record of the
 * fault. RunGuarded installs handlers and saves a jump point; on a fault the handler fills a
 * static record from the interrupted context and jumps back, and RunGuarded copies the record out.
 * Jump buffer, record and alternate stack exist once for the process, so guarded runs must neither
 * overlap nor nest. The memory reader and the text writer at the end work without a guard.
 */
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

// The handler runs here, so a fault caused by an exhausted thread stack can still be recorded.
alignas(16) char g_altStack[kAltStackSize];
sigjmp_buf g_jump;
CrashRecord g_record;
volatile sig_atomic_t g_active = 0;
// Signal handlers are process-wide but the jump point belongs to one thread's stack, so the
// handler compares this id before jumping.
volatile pid_t g_guardedThread = 0;

pid_t CurrentTid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Copies what can be read of [address, address + size) without faulting,
// byte by byte; the count copied.
std::size_t ReadSome(std::uint64_t address, std::uint8_t* out, std::size_t size) {
    iovec local[16];
    iovec remote[16];
    if (size > 16)
        size = 16;
    // One-byte pieces let the kernel deliver those before the first unreadable byte, where one
    // large piece could fail as a whole. Code that ends just before an unmapped page is still
    // decoded this way.
    for (std::size_t i = 0; i < size; ++i) {
        local[i] = {out + i, 1};
        remote[i] = {reinterpret_cast<void*>(address + i), 1};
    }
    const ssize_t n = process_vm_readv(getpid(), local, size, remote, size, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The processor raises one fault for a divide by zero and for a quotient
// too large for its register; the system tells them apart by the divisor.
// True when the instruction at rip is a DIV or IDIV whose divisor is not
// zero; false when it is zero or cannot be told.
bool DividesByNonZero(const ucontext_t* context) {
    // Decodes the instruction by hand: prefixes, REX, opcode, ModRM, then the operand. For 48 F7
    // F9, REX gives 8 bytes, ModRM F9 has mod 3, kind 7 and rm 1, so the divisor is RCX.
    const greg_t* g = context->uc_mcontext.gregs;
    // Register numbers of the instruction encoding, in that order.
    static constexpr int kRegs[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                                      REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
    const auto reg = [g](int n) { return static_cast<std::uint64_t>(g[kRegs[n]]); };
    const auto rip = static_cast<std::uint64_t>(g[REG_RIP]);
    std::uint8_t code[15] = {};
    const std::size_t length = ReadSome(rip, code, sizeof code);
    std::size_t i = 0;
    bool operand16 = false;
    bool address32 = false;
    for (; i < length; ++i) {
        const std::uint8_t b = code[i];
        if (b == 0x66)
            operand16 = true;
        else if (b == 0x67)
            address32 = true;
        else if (b == 0x64 || b == 0x65)
            return false; // a segment base this record does not hold
        else if (b != 0x26 && b != 0x2E && b != 0x36 && b != 0x3E && b != 0xF0 && b != 0xF2 && b != 0xF3)
            break;
    }
    std::uint8_t rex = 0;
    // REX counts only directly before the opcode, hence its place after the prefix loop.
    if (i < length && (code[i] & 0xF0) == 0x40)
        rex = code[i++];
    if (i + 2 > length || (code[i] != 0xF6 && code[i] != 0xF7))
        return false;
    const bool byteSized = code[i++] == 0xF6;
    const std::uint8_t modrm = code[i++];
    const int kind = (modrm >> 3) & 7; // 6 DIV, 7 IDIV
    if (kind != 6 && kind != 7)
        return false;
    const int mod = modrm >> 6;
    const int rm = modrm & 7;
    // REX.W wins over the 0x66 prefix, so its test comes first.
    const std::size_t size = byteSized ? 1 : (rex & 8) ? 8 : operand16 ? 2 : 4;
    std::uint64_t divisor = 0;
    if (mod == 3) {
        // Without REX, byte registers 4 to 7 are the high halves of the first four; with any REX
        // they are the low bytes of RSP, RBP, RSI and RDI. The shift leaves higher bits in place,
        // which the mask at the end removes.
        if (byteSized && rex == 0 && rm >= 4)
            divisor = reg(rm - 4) >> 8; // AH, CH, DH, BH
        else
            divisor = reg(rm | ((rex & 1) << 3));
    } else {
        std::uint64_t address = 0;
        bool displacement32 = mod == 2;
        if (rm == 4) {
            if (i >= length)
                return false;
            const std::uint8_t sib = code[i++];
            const int index = ((sib >> 3) & 7) | ((rex & 2) << 2);
            const int base = (sib & 7) | ((rex & 1) << 3);
            // Index 4 means no index. The test uses the extended number, so 12, which is R12,
            // still counts.
            if (index != 4)
                address += reg(index) << (sib >> 6);
            // Tests the low three bits alone, because base 5 with mod 0 means no base register
            // whether or not REX extends it.
            if ((sib & 7) == 5 && mod == 0)
                displacement32 = true;
            else
                address += reg(base);
        } else if (rm == 5 && mod == 0) {
            displacement32 = true;
            address = rip; // the end of the instruction is added below
        } else {
            address = reg(rm | ((rex & 1) << 3));
        }
        const std::size_t displacementBytes = displacement32 ? 4 : mod == 1 ? 1 : 0;
        if (i + displacementBytes > length)
            return false;
        std::int64_t displacement = 0;
        if (displacementBytes == 1) {
            displacement = static_cast<std::int8_t>(code[i]);
        } else if (displacementBytes == 4) {
            std::int32_t d = 0;
            std::memcpy(&d, code + i, 4);
            displacement = d;
        }
        i += displacementBytes;
        // DIV and IDIV carry no immediate, so i is now the instruction's full length. For F7 35 10
        // 00 00 00 it is 6, and the operand lies at rip + 6 + 0x10.
        if (rm == 5 && mod == 0)
            address += i;
        // Unsigned addition wraps, so a negative displacement subtracts: the byte F8 moves the
        // address back by 8.
        address += static_cast<std::uint64_t>(displacement);
        if (address32)
            address &= 0xFFFFFFFFu;
        std::uint8_t bytes[8] = {};
        if (ReadSome(address, bytes, size) != size)
            return false;
        std::memcpy(&divisor, bytes, size);
    }
    // Keeps just the bits the instruction divides by: a 32-bit divide by RCX = 0x100000000 has
    // divisor 0. Eight bytes are left out because a shift by 64 is undefined.
    if (size < 8)
        divisor &= (std::uint64_t{1} << (8 * size)) - 1;
    return divisor != 0;
}

// Runs inside the signal handler, so it writes to static storage and allocates nothing. The record
// is zeroed first, so no field survives from an earlier fault.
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
        // SIGFPE is what remains of the four signals. The smallest 32-bit integer divided by -1
        // has a non-zero divisor and so becomes an overflow.
        r.code = info->si_code == FPE_INTOVF || DividesByNonZero(context) ? kExceptionIntOverflow
                                                                          : kExceptionIntDivideByZero;
        break;
    }
}

void Handler(int sig, siginfo_t* info, void* context) {
    if (g_active == 0 || CurrentTid() != g_guardedThread) {
        // Not ours: the default action, as if no guard were there.
        std::signal(sig, SIG_DFL);
        // The signal is blocked while its handler runs, so it stays pending and takes its default
        // action once the handler returns.
        raise(sig);
        return;
    }
    Fill(sig, info, static_cast<const ucontext_t*>(context));
    // Cleared before the jump, so a later fault is not sent to a jump point that has been used up.
    g_active = 0;
    // Leaves the frames of the body without running their destructors; locks or memory they held
    // stay held.
    siglongjmp(g_jump, 1);
}

} // namespace

// True when the body returned, and only then is *result written; false after a fault, and only
// then is *record written. Both pointers may be null.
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
    // Filled before sigsetjmp and left unchanged after it, so these locals keep defined values
    // when the jump comes back.
    struct sigaction old[4];
    for (int i = 0; i < 4; ++i)
        sigaction(kSignals[i], &action, &old[i]);

    bool completed;
    // The non-zero second argument saves the signal mask. The jump restores it; otherwise the
    // faulting signal would stay blocked in this thread.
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
    // Reached on both paths. The old handlers return before the alternate stack is taken away.
    for (int i = 0; i < 4; ++i)
        sigaction(kSignals[i], &old[i], nullptr);
    if (altSet)
        sigaltstack(&oldAlt, nullptr);
    return completed;
}

// Has the kernel do the copy, so a bad address gives false instead of a fault. A short copy also
// counts as failure, and out should not be relied on then. Size 0 succeeds even with null
// pointers.
bool ReadProcessMemory(const void* address, void* out, std::size_t size) {
    if (size == 0)
        return true;
    if (address == nullptr || out == nullptr)
        return false;
    iovec local{out, size};
    iovec remote{const_cast<void*>(address), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// Converts UTF-16 to UTF-8 in a fixed stack buffer and writes straight to the descriptor, without
// heap or stdio, which may be unusable after a crash.
void WriteCrashText(const char16_t* text, std::size_t length) {
    char buffer[512];
    std::size_t used = 0;
    auto flush = [&] {
        std::size_t done = 0;
        // Goes on after a partial write; on an error the rest of the buffer is dropped, so the
        // loop cannot hang on a closed stderr.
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
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i skips the
            // second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            // Half of a pair on its own has no UTF-8 form, so the replacement character stands in.
            c = 0xFFFD;
        }
        // Four bytes is the longest encoding, so one check here covers every branch below and no
        // character is split between flushes.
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
