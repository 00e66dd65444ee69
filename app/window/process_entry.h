#pragma once
// The process entry: a crash guard around the whole run, the process-wide
// services that must exist before the application, the application's three
// phases, and one message box for every way in which they can fail.

#include <cstddef>
#include <cstdint>
#include <new>

#include "app/errors/system_error.h"
#include "core/errors/exception.h"
#include "core/memory/smart_ptr.h"
#include "core/system/module_registry.h"
#include "core/text/encoding.h"
#include "platform/backend.h"
#include "platform/os/crash_guard.h"
#include "platform/window/window.h"

inline constexpr char16_t kFatalCaption[] = u"強制終了";
inline constexpr char16_t kCrashCaption[] = u"例外発生";
inline constexpr std::size_t kCrashReportSize = 4096;
// The exit code of a run that failed without a code of its own: a failed
// run never ends as a good one (0) does.
inline constexpr std::int32_t kFailedRunExitCode = 1;

// The status the process ends with for an exit code. The system keeps 8 bits
// of it, so a failure code whose low byte is 0 becomes 1.
inline int ProcessExitStatus(std::int32_t code) {
    if (code == 0)
        return 0;
    const int low = static_cast<int>(static_cast<std::uint32_t>(code) & 0xFFu);
    return low != 0 ? low : kFailedRunExitCode;
}

// The guard's filter: keeps the record for the report; always 1 (handle it).
std::int32_t CrashFilter(const platform::os::CrashRecord* record);
// The record CrashFilter kept last, or null.
const platform::os::CrashRecord* GetCrashRecord();

// Writes the crash report; stack is the 128 bytes at the stack pointer, or
// null when they could not be read (the report then ends with the stack
// line). headLength receives the length before the stack bytes. Returns the
// length; the text is always terminated.
std::size_t BuildCrashReport(const platform::os::CrashRecord& record, const std::uint8_t* stack, char16_t* out,
                             std::size_t capacity, std::size_t* headLength);

// Runs body under the crash guard; after a fault shows the crash report
// (stderr gets it without the stack bytes) and returns -1.
std::int32_t RunUnderCrashGuard(std::int32_t (*body)(void* argument), void* argument);

// "%s code[0x%08lx,0x%08lx]" for an exception; an empty message takes the
// text of the exception's code.
std::u16string FormatExceptionMessage(const IException& e);

template <class Application>
std::int32_t RunApplication(platform::window::HANDLE_VALUE instance, platform::window::HANDLE_VALUE previousInstance,
                            const char16_t* commandLine, std::int32_t showCommand) {
    using platform::window::MB_ICONHAND;
    using platform::window::MessageBoxW;
    InitializeModuleRegistry();
    SetJapaneseLocale();
    smart_ptr<Application> application;
    try {
        Application* made = new (std::nothrow) Application(instance, previousInstance, commandLine, showCommand);
        if (made != nullptr)
            application.Reset(made);
        if (!application->Initialize()) {
            MessageBoxW(nullptr, u"初期化作業中にエラーが発生しました。", kFatalCaption, MB_ICONHAND);
            application.Release();
            return kFailedRunExitCode;
        }
        const std::int32_t result = application->Run();
        application->Terminate();
        ShutdownModuleRegistry();
        application.Release();
        return result;
    } catch (const IException& e) {
        const std::u16string text = FormatExceptionMessage(e);
        MessageBoxW(nullptr, text.c_str(), kFatalCaption, MB_ICONHAND);
        application.Release();
        return static_cast<std::int32_t>(e.GetCode());
    } catch (...) {
        MessageBoxW(nullptr, u"不明なエラーが発生しました。", kFatalCaption, MB_ICONHAND);
        application.Release();
        return kFailedRunExitCode;
    }
}

template <class Application>
std::int32_t wWinMain(platform::window::HANDLE_VALUE instance, platform::window::HANDLE_VALUE previousInstance,
                      const char16_t* commandLine, std::int32_t showCommand) {
    struct Arguments {
        platform::window::HANDLE_VALUE instance;
        platform::window::HANDLE_VALUE previousInstance;
        const char16_t* commandLine;
        std::int32_t showCommand;
    } arguments{instance, previousInstance, commandLine, showCommand};
    // Every layer a person sees or hears asks this choice from now on.
    platform::ChooseBackend(commandLine != nullptr ? commandLine : u"");
    return RunUnderCrashGuard(
        [](void* p) -> std::int32_t {
            auto* a = static_cast<Arguments*>(p);
            return RunApplication<Application>(a->instance, a->previousInstance, a->commandLine, a->showCommand);
        },
        &arguments);
}
