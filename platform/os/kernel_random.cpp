/*
 * Fills a buffer by calling getrandom until no bytes remain, because one call may deliver fewer
 * than asked.
 */
#include "platform/os/kernel_random.h"

#include <cerrno>
#include <sys/random.h>

namespace platform::os {

bool FillSystemRandom(void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size != 0) {
        const ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            // A signal cut the call short before any byte arrived; ask again.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace platform::os
