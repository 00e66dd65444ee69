// The WBCF row of the decoder table: a CWbcfStream behind the row's functions.
#include "sound/wbcf/wbcf_row.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "sound/wbcf/wbcf_stream.h"

namespace {

// Adapts CWbcfStream to the plain function pointers of a sound decoder entry. The open function
// hands out a heap-allocated stream as an opaque handle; read, seek and close cast it back, and
// close deletes it, so a handle must not be used after that. Byte counts and milliseconds are
// turned into whole frames here, computed in 64 bits and capped to the stream's 32-bit arguments.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t WbcfProbe(const char16_t*, const std::uint8_t* head, std::uint64_t headBytes) {
    return head != nullptr && headBytes >= 64 && std::memcmp(head, "WBCF", 4) == 0;
}

void* WbcfOpen(const void* source, const FileIoCallbacks* callbacks, WAVEFORMATEX* format, std::uint32_t* lengthMs) {
    std::unique_ptr<CWbcfStream> stream(new (std::nothrow) CWbcfStream);
    // The callbacks go in before Open, as the stream refuses to change them once a file is open.
    // On each early return the unique_ptr destroys the stream, which also closes its file.
    if (!stream || !stream->SetFileCallbacks(callbacks) || !stream->Open(source))
        return nullptr;
    const std::uint64_t channels = stream->GetChannels();
    const std::uint64_t rate = stream->GetSampleRate();
    const std::uint64_t align = stream->GetBitsPerSample() / 8 * channels;
    // The format record cannot describe more than that.
    if (align > 0xFFFF || align * rate > kU32Max)
        return nullptr;
    if (format) {
        *format = MakePcmFormat(static_cast<std::uint16_t>(channels), static_cast<std::uint32_t>(rate),
                                static_cast<std::uint16_t>(stream->GetBitsPerSample()));
    }
    // Open has refused a rate of 0, so the division is defined: 66150 frames at 44100 Hz give 1500
    // ms.
    if (lengthMs)
        *lengthMs =
            static_cast<std::uint32_t>(std::min(std::uint64_t{stream->GetTotalFrames()} * 1000 / rate, kU32Max));
    return stream.release();
}

std::uint32_t WbcfRead(void* handle, void* buffer, std::uint64_t bytes, std::uint64_t* done) {
    auto* stream = static_cast<CWbcfStream*>(handle);
    std::uint64_t written = 0;
    if (stream != nullptr && stream->GetBlockAlign() != 0) {
        const std::uint64_t align = stream->GetBlockAlign();
        // A part frame at the end is dropped: 1027 bytes at an align of 4 ask for 256 frames, so
        // at most 1024 bytes are reported.
        const auto frames = static_cast<std::uint32_t>(std::min(bytes / align, kU32Max));
        std::uint32_t framesRead = 0;
        stream->Read(buffer, frames, &framesRead);
        written = std::uint64_t{framesRead} * align;
    }
    if (done)
        *done = written;
    return stream != nullptr;
}

std::uint32_t WbcfSeek(void* handle, std::uint32_t ms) {
    auto* stream = static_cast<CWbcfStream*>(handle);
    if (stream == nullptr)
        return 0;
    const std::uint64_t frame = std::uint64_t{stream->GetSampleRate()} * ms / 1000;
    stream->Seek(static_cast<std::uint32_t>(std::min(frame, kU32Max)));
    return 1;
}

std::uint32_t WbcfClose(void* handle) {
    delete static_cast<CWbcfStream*>(handle);
    return 1;
}

constexpr SoundDecoderEntry kWbcfEntry{&WbcfProbe, &WbcfOpen, &WbcfRead, &WbcfSeek, &WbcfClose};

} // namespace

const SoundDecoderEntry* GetWbcfDecoderEntry() {
    return &kWbcfEntry;
}
