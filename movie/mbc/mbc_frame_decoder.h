#pragma once
// Decoding of one coded MBC frame payload (key, predicted or bidirectional)
// into a 32-bit picture with a codec set. The movie decoder and the writer's
// reconstruction of its reference pictures share it, so both see the same
// pixels.

#include <cstdint>

#include "image/codec/bit_stream.h"
#include "movie/mbc/mbc_codec_setup.h"

struct MbcMotionInfo {
    bool compensated = false;
    bool backward = false; // otherwise the forward reference
    std::int32_t dx = 0;   // half pixels
    std::int32_t dy = 0;
};

MbcMotionInfo ReadMotionInfo(CBitReader* reader);

// Hands the stage four pointers to one 64-byte matrix, one per channel.
bool LoadMbcQuantMatrix(ICodecStage* stage, const std::uint8_t* matrix);

// picture: width16 x height16 pixels of 4 bytes. Inter frames take the
// matching quantiser matrix and their references (the forward one equal to
// the backward one for a predicted frame). False when the payload's Huffman
// table is invalid or the set cannot decode; the picture then holds whatever
// was stored so far.
bool DecodeMbcPayload(const MbcCodecSet& set, bool inter, const std::uint8_t* matrix, const std::uint8_t* payload,
                      std::uint64_t size, std::uint8_t* picture, const std::uint8_t* backward,
                      const std::uint8_t* forward);
