#pragma once
// Sliding-window (LZSS) coder: 2^10..2^15 byte dictionary, 8-item flag groups,
// 3-byte matches of 4..259 bytes.

#include <cstdint>

#include "crypto/compress/byte_stream.h"

// Uses context, size (source bytes), both callbacks and window bits.
std::uint32_t LzssEncode(CodecStreamArgs* args);
// Uses context and both callbacks; stores the decoded length in size (0 on failure).
std::uint32_t LzssDecode(CodecStreamArgs* args);
