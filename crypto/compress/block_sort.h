#pragma once
// Block-sorting (Burrows-Wheeler) transform with move-to-front coding, and the
// run-length stage that sits between it and the entropy coder.

#include <cstdint>

#include "crypto/compress/byte_stream.h"

struct BlockSortArgs {
    std::uint32_t length = 0;
    std::uint32_t primaryIndex = 0;
    const std::uint8_t* input = nullptr;
    std::uint8_t* output = nullptr;
};

// 0 for an empty block; else 1 with the output and the primary index set.
std::uint32_t BlockSortForward(BlockSortArgs* args);
// 1 when the block was restored; 0 for a primary index outside a non-empty block.
std::uint32_t BlockSortInverse(BlockSortArgs* args);

std::uint32_t RunLengthEncode(CodecStreamArgs* args);
std::uint32_t RunLengthDecode(CodecStreamArgs* args);
