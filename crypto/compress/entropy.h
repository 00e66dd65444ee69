#pragma once
// Huffman and range block coders. A stream is a sequence of blocks, each with
// its own table; bit 7 of a block's flag byte says another block follows.

#include <cstdint>

#include "crypto/compress/byte_stream.h"

std::uint32_t HuffmanEncodeBlock(BlockCodecArgs* args);
std::uint32_t HuffmanDecodeBlock(BlockCodecArgs* args);
std::uint32_t HuffmanDecode(BlockCodecArgs* args);

std::uint32_t RangeEncodeBlock(BlockCodecArgs* args);
std::uint32_t RangeDecodeBlock(BlockCodecArgs* args);
std::uint32_t RangeDecode(BlockCodecArgs* args);

// Releases a coder state held in the args (either coder's) and clears the field.
std::uint32_t ReleaseCoderState(BlockCodecArgs* args);
