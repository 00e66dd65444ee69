// A process that writes one status file and stops itself right before a
// chosen file call of that write, so that a test can kill it there for real:
//   status_save_child <save folder> <name> <call kind 0-4> <index>
// The data is the same each time, so a test can count the calls of such a
// write in its own process first.
// It prints "paused" when it stops and "done" when the write ends first.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/memory/smart_ptr.h"
#include "platform/os/file.h"
#include "platform/os/file_replace.h"
#include "state/status/status_file_manager.h"

namespace {

void StopHere() {
    static const char kPaused[] = "paused\n";
    if (write(1, kPaused, sizeof kPaused - 1) < 0)
        _exit(3);
    raise(SIGSTOP);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: status_save_child <save folder> <name> <kind> <index>\n", stderr);
        return 2;
    }
    namespace os = platform::os;
    CStatusFileManager files;
    files.SetGameIdentity(u"SAMPLE-KEY");
    files.SetFolder(os::FromSystemPath(argv[1]) + u"\\");
    const std::u16string name = os::FromSystemPath(argv[2]);
    smart_ptr<unsigned char> data;
    data.Allocate(20000);
    for (std::int64_t i = 0; i < data.GetCount(); ++i)
        data.At(i) = static_cast<unsigned char>(i * 7);
    os::StartFileCallCount();
    os::PauseAtFileCall(static_cast<os::FileCallKind>(std::atoi(argv[3])), std::strtoull(argv[4], nullptr, 10),
                        &StopHere);
    const int written = files.WriteStatusFile(name, nullptr, data);
    std::printf("done %d\n", written);
    return written == 1 ? 0 : 1;
}
