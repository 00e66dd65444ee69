/*
 * Builds a 32-bit draw from four bytes of operating system randomness, low byte first, and throws
 * when the fill fails, so stale bytes are not returned.
 */
#include "core/random/system_random.h"

#include "core/errors/exception.h"
#include "platform/os/kernel_random.h"

std::uint32_t CSystemRandom::Next32() {
    unsigned char bytes[4];
    if (!platform::os::FillSystemRandom(bytes, sizeof bytes)) {
        throw CException(u"system random source unavailable", 0);
    }
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}
