#pragma once
// State shared by the block coders, kept in BlockCodecArgs between blocks.

#include <cstdint>
#include <vector>

#include "crypto/compress/byte_stream.h"

namespace compress_detail {

struct CoderState {
    explicit CoderState(const BlockCodecArgs& callerArgs) : args(callerArgs) {
        stream.context = args.context;
        stream.read = args.read;
        stream.write = args.write;
    }
    virtual ~CoderState() noexcept(false) = default;

    CBufferedByteStream stream;
    BlockCodecArgs args;
    std::uint32_t total = 0;
    std::uint32_t blockLength = 0;
    std::uint32_t flag = 0;
    // Block bytes read through the callback when the caller passes no data.
    std::vector<std::uint8_t> ownBlock;
};

// Frees the state in args; a failing flush of its waiting output is dropped.
void ReleaseState(BlockCodecArgs* args) noexcept;

// The block's bytes: the caller's data, or n bytes read through the stream.
const std::uint8_t* BlockBytes(CoderState& state, const BlockCodecArgs& args, std::uint32_t n);

// Leaves args as every coder does after a failure.
inline void ClearAfterFailure(BlockCodecArgs* args) {
    ReleaseState(args);
    args->remaining = 0;
    args->blockLength = 0;
}

} // namespace compress_detail
