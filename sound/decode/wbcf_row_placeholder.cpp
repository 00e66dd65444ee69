// Stand-in for the WBCF row until the WBCF stream is built: it recognises nothing.

#include "sound/decode/sound_decoder_table.h"

namespace {

std::uint32_t NoProbe(const char16_t*, const std::uint8_t*, std::uint64_t) {
    return 0;
}
void* NoOpen(const void*, const FileIoCallbacks*, WAVEFORMATEX*, std::uint32_t*) {
    return nullptr;
}
std::uint32_t NoRead(void*, void*, std::uint64_t, std::uint64_t* done) {
    if (done != nullptr)
        *done = 0;
    return 0;
}
std::uint32_t NoSeek(void*, std::uint32_t) {
    return 0;
}
std::uint32_t NoClose(void*) {
    return 0;
}

} // namespace

const SoundDecoderEntry* GetWbcfDecoderEntry() {
    static const SoundDecoderEntry row{&NoProbe, &NoOpen, &NoRead, &NoSeek, &NoClose};
    return &row;
}
