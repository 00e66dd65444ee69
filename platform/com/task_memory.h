#pragma once
// Task memory: blocks handed across interfaces (media type format blocks,
// strings answered to callers) that the receiver frees with CoTaskMemFree.

#include <cstddef>

namespace platform::com {

// Null when the block cannot be had; a size of 0 still answers a block.
void* CoTaskMemAlloc(std::size_t size);
// Keeps the first min(old, new) bytes; null with the old block untouched
// when it cannot grow.
void* CoTaskMemRealloc(void* block, std::size_t size);
// Null is allowed.
void CoTaskMemFree(void* block);

} // namespace platform::com
