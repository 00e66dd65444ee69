// The engine's process: the command line is read into the engine's own
// options and the game's arguments, the backend is chosen, and the
// application runs under the crash guard.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "app/startup/application.h"
#include "app/startup/command_line.h"
#include "app/window/process_entry.h"
#include "core/errors/exception.h"
#include "platform/backend.h"
#include "platform/gfx/d3d9.h"
#include "platform/os/close_signal.h"
#include "platform/text/utf8.h"
#include "platform/window/window.h"

namespace {

// Read by the application's constructor, which RunApplication calls.
std::uint32_t g_frameLimit = 0;

class CEngineApplication : public CApplication {
public:
    CEngineApplication(platform::window::HANDLE_VALUE instance, platform::window::HANDLE_VALUE previousInstance,
                       const char16_t* commandLine, std::int32_t showCommand)
        : CApplication(instance, previousInstance, commandLine, showCommand) {
        SetFrameLimit(g_frameLimit);
    }
};

// One line of arguments; an argument holding a blank is quoted so that it
// stays one argument.
std::u16string JoinArguments(int argc, char** argv) {
    std::u16string line;
    for (int i = 1; i < argc; ++i) {
        const std::u16string argument = platform::text::Utf8ToUtf16(argv[i]);
        if (!line.empty())
            line += u' ';
        if (argument.find_first_of(u" \t") != std::u16string::npos)
            line += u'"' + argument + u'"';
        else
            line += argument;
    }
    return line;
}

struct EntryArguments {
    std::u16string rest;
};

} // namespace

int main(int argc, char** argv) {
    // A session's end or a terminal's Ctrl+C closes the game as its window's
    // close button does, so the global data is stored on the way out.
    platform::os::InstallCloseSignals();
    const std::u16string commandLine = JoinArguments(argc, argv);
    EngineCommandLine options;
    try {
        options = ParseEngineCommandLine(commandLine);
    } catch (const IException& e) {
        const std::u16string message = e.GetMessage() != nullptr ? e.GetMessage() : u"";
        std::fprintf(stderr, "engine: %s\n", platform::text::Utf16ToUtf8(message).c_str());
        return 2;
    }
    g_frameLimit = options.frameLimit;
    // Every layer a person sees or hears asks this choice from now on.
    platform::ChooseBackend(commandLine);
    // The software device splits each draw's rows over workers: with a few
    // cores a polygon that fills a large screen still fits in a frame.
    platform::gfx::SetWorkerCount(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    EntryArguments arguments{options.rest};
    return ProcessExitStatus(RunUnderCrashGuard(
        [](void* p) -> std::int32_t {
            const auto* a = static_cast<EntryArguments*>(p);
            return RunApplication<CEngineApplication>(0, 0, a->rest.c_str(), platform::window::SW_SHOWNORMAL);
        },
        &arguments));
}
