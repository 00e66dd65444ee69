#pragma once
// The operating system's random source, for keys, nonces and salts.

#include <cstddef>

namespace platform::os {

// Fills the buffer with random bytes from the kernel; blocks until the kernel
// source is ready. False only when the source cannot be read at all.
bool FillSystemRandom(void* buffer, std::size_t size);

} // namespace platform::os
