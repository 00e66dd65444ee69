/*
 * Frees a block coder's state and supplies the bytes of a block, either the caller's own or read
 * through the state's stream.
 */
#include "crypto/compress/coder_state.h"

#include "core/errors/exception.h"
#include "crypto/compress/entropy.h"

namespace compress_detail {

void ReleaseState(BlockCodecArgs* args) noexcept {
    auto* state = static_cast<CoderState*>(args->coderState);
    // Cleared before the delete, so args keeps no dangling pointer and a second release merely
    // deletes null.
    args->coderState = nullptr;
    try {
        delete state;
    } catch (const CMemoryBufferException&) {
        // The memory is freed even when the final write failed.
    }
}

const std::uint8_t* BlockBytes(CoderState& state, const BlockCodecArgs& args, std::uint32_t n) {
    if (args.data != nullptr)
        return args.data;
    // The returned bytes belong to the state and last until its next read block or its release.
    state.ownBlock.resize(n);
    for (std::uint32_t i = 0; i < n; ++i)
        state.ownBlock[i] = state.stream.ReadByte();
    return state.ownBlock.data();
}

} // namespace compress_detail

std::uint32_t ReleaseCoderState(BlockCodecArgs* args) {
    if (args != nullptr)
        compress_detail::ReleaseState(args);
    return 1;
}
