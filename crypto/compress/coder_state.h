#pragma once
// State shared by the block coders, kept in BlockCodecArgs between blocks.

#include <cstdint>
#include <vector>

#include "core/errors/exception.h"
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

// Flag bit of a block that is followed by another.
inline constexpr std::uint32_t kMoreBlocks = 0x80;

// The coder's state in args, made on the first block.
template <class State> State* StateFor(BlockCodecArgs* args) {
    if (args->coderState == nullptr)
        args->coderState = static_cast<CoderState*>(new State(*args));
    return static_cast<State*>(static_cast<CoderState*>(args->coderState));
}

// Runs one coder call with the failure rule every coder keeps: a failing byte
// stream answers 0 with args cleared; anything else releases the state and
// passes on.
template <class State, class Body> std::uint32_t RunCoder(BlockCodecArgs* args, Body body) {
    try {
        return body(*StateFor<State>(args));
    } catch (const CMemoryBufferException&) {
        ClearAfterFailure(args);
        return 0;
    } catch (...) {
        ReleaseState(args);
        throw;
    }
}

// Decodes the next block; the state goes with the last one.
template <class State, void (*DecodeOne)(State&)> std::uint32_t DecodeNextBlock(BlockCodecArgs* args) {
    if (args == nullptr)
        return 0;
    return RunCoder<State>(args, [args](State& st) -> std::uint32_t {
        DecodeOne(st);
        st.stream.FinishOutput();
        st.total += st.blockLength;
        args->remaining = st.total;
        args->blockLength = st.blockLength;
        if ((st.flag & kMoreBlocks) == 0)
            ReleaseState(args);
        return 1;
    });
}

// Decodes every block of a stream in one call.
template <class State, void (*DecodeOne)(State&)> std::uint32_t DecodeAllBlocks(BlockCodecArgs* args) {
    if (args == nullptr)
        return 0;
    args->coderState = nullptr;
    return RunCoder<State>(args, [args](State& st) -> std::uint32_t {
        do {
            DecodeOne(st);
            st.total += st.blockLength;
        } while ((st.flag & kMoreBlocks) != 0);
        st.stream.FinishOutput();
        args->remaining = st.total;
        args->blockLength = st.blockLength;
        ReleaseState(args);
        return 1;
    });
}

} // namespace compress_detail
