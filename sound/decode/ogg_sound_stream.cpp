// The Ogg Vorbis row over vorbisfile.

#include "sound/decode/ogg_sound_stream.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "files/file/file_callbacks.h"
#include "platform/audio/conversion_stream.h"
#include "platform/os/file.h"

namespace os = platform::os;

class COggSoundStream {
public:
    void* file = nullptr;
    OggVorbis_File vorbis{};
    FileIoCallbacks callbacks{};
    // The format of the first link, which the sound reports. A link of
    // another channel count or rate is converted to it; the converter is
    // made for `convertedLink` and may hold output that did not fit yet.
    WAVEFORMATEX format{};
    int convertedLink = -1;
    std::unique_ptr<platform::audio::ConversionStream> converter;
    std::vector<std::uint8_t> scratch;
};

namespace {

std::size_t ReadCallback(void* buffer, std::size_t size, std::size_t count, void* source) {
    auto* s = static_cast<COggSoundStream*>(source);
    if (size == 0 || count == 0)
        return 0;
    const std::uint64_t wanted = std::min<std::uint64_t>(std::uint64_t{size} * count, 0xFFFFFFFFu);
    std::uint32_t got = 0;
    if (!s->callbacks.Transfer(s->file, buffer, static_cast<std::uint32_t>(wanted), &got, nullptr))
        return 0;
    return std::min<std::uint64_t>(got, wanted) / size;
}

int SeekCallback(void* source, ogg_int64_t offset, int whence) {
    auto* s = static_cast<COggSoundStream*>(source);
    if (whence < 0 || whence > 2)
        return -1;
    // A failed seek is reported: vorbisfile then treats the stream as it is.
    return s->callbacks.Seek(s->file, offset, nullptr, static_cast<std::uint32_t>(whence)) ? 0 : -1;
}

int CloseCallback(void* source) {
    auto* s = static_cast<COggSoundStream*>(source);
    s->callbacks.Close(s->file);
    s->file = nullptr;
    return 0;
}

long TellCallback(void* source) {
    auto* s = static_cast<COggSoundStream*>(source);
    std::int64_t position = 0;
    if (!s->callbacks.Seek(s->file, 0, &position, os::kFileCurrent))
        return -1;
    return static_cast<long>(position);
}

} // namespace

std::uint32_t OggProbe(const char16_t*, const std::uint8_t* head, std::uint64_t headBytes) {
    return head != nullptr && headBytes >= 64 && std::memcmp(head, "OggS", 4) == 0 ? 1 : 0;
}

void* OggOpen(const void* source, const FileIoCallbacks* callbacks, WAVEFORMATEX* format, std::uint32_t* lengthMs) {
    std::unique_ptr<COggSoundStream> s(new (std::nothrow) COggSoundStream);
    if (!s)
        return nullptr;
    if (callbacks != nullptr)
        s->callbacks = *callbacks;
    else
        GetWin32ReadCallbacks(&s->callbacks);
    s->file = s->callbacks.Open(static_cast<const char16_t*>(source), os::kGenericRead, os::kFileShareRead,
                                os::kOpenExisting);
    if (s->file == nullptr)
        return nullptr;
    const ov_callbacks io{&ReadCallback, &SeekCallback, &CloseCallback, &TellCallback};
    if (ov_open_callbacks(s.get(), &s->vorbis, nullptr, 0, io) != 0) {
        // vorbisfile leaves the file open when it refuses the stream.
        s->callbacks.Close(s->file);
        return nullptr;
    }
    const vorbis_info* info = ov_info(&s->vorbis, -1);
    const double seconds = ov_time_total(&s->vorbis, -1);
    if (info == nullptr || info->channels < 1 || info->channels > 255 || info->rate < 1 || info->rate > INT32_MAX ||
        seconds < 0) {
        ov_clear(&s->vorbis);
        return nullptr;
    }
    s->format = MakePcmFormat(static_cast<std::uint16_t>(info->channels), static_cast<std::uint32_t>(info->rate), 16);
    if (format != nullptr)
        *format = s->format;
    if (lengthMs != nullptr)
        *lengthMs = static_cast<std::uint32_t>(std::min(seconds * 1000.0, 4294967295.0));
    ov_time_seek(&s->vorbis, 0);
    return s.release();
}

std::uint32_t OggRead(void* handle, void* buffer, std::uint64_t bytes, std::uint64_t* done) {
    auto* s = static_cast<COggSoundStream*>(handle);
    if (done != nullptr)
        *done = 0;
    if (s == nullptr || (buffer == nullptr && bytes != 0))
        return 0;
    auto* out = static_cast<char*>(buffer);
    std::uint64_t got = 0;
    while (got < bytes) {
        if (s->converter) {
            // What an earlier link converted to more than fitted comes first.
            std::uint32_t used = 0;
            auto made = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes - got, 0xFFFFFFFFu));
            if (s->converter->Convert(nullptr, &used, out + got, &made))
                got += made;
            if (got == bytes)
                break;
        }
        const int want = static_cast<int>(std::min<std::uint64_t>(bytes - got, INT_MAX));
        int link = -1;
        const long n = ov_read(&s->vorbis, out + got, want, 0, 2, 1, &link);
        if (n == OV_HOLE)
            continue; // a gap in the pages: the next read goes on after it
        if (n <= 0)
            break; // the end, or a stream that cannot go on
        const vorbis_info* info = ov_info(&s->vorbis, link);
        if (info == nullptr)
            break;
        if (info->channels == s->format.nChannels && info->rate == static_cast<long>(s->format.nSamplesPerSec)) {
            got += static_cast<std::uint64_t>(n);
            continue;
        }
        // A chained link of another format: its samples would play at the
        // first link's channels and rate, so they are converted to them.
        if (link != s->convertedLink || !s->converter) {
            s->converter.reset();
            s->convertedLink = -1;
            if (info->channels < 1 || info->channels > 0xFFFF || info->rate < 1 || info->rate > INT32_MAX)
                break;
            const WAVEFORMATEX linkFormat =
                MakePcmFormat(static_cast<std::uint16_t>(info->channels), static_cast<std::uint32_t>(info->rate), 16);
            s->converter = platform::audio::OpenConversionStream(WaveFormatWithExtra::From(linkFormat),
                                                                 WaveFormatWithExtra::From(s->format));
            if (!s->converter)
                break; // a link the converter cannot take ends the sound here
            s->convertedLink = link;
        }
        s->scratch.assign(out + got, out + got + n);
        auto used = static_cast<std::uint32_t>(n);
        auto made = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes - got, 0xFFFFFFFFu));
        if (!s->converter->Convert(s->scratch.data(), &used, out + got, &made))
            break;
        got += made;
    }
    if (done != nullptr)
        *done = got;
    return got == bytes || got != 0 ? 1 : 0;
}

std::uint32_t OggSeek(void* handle, std::uint32_t ms) {
    auto* s = static_cast<COggSoundStream*>(handle);
    if (s == nullptr)
        return 0;
    // Converted audio of the old position must not come out after the new one.
    s->converter.reset();
    s->convertedLink = -1;
    ov_time_seek(&s->vorbis, ms / 1000.0);
    return 1;
}

std::uint32_t OggClose(void* handle) {
    auto* s = static_cast<COggSoundStream*>(handle);
    if (s == nullptr)
        return 0;
    ov_clear(&s->vorbis); // closes the file through the close callback
    delete s;
    return 1;
}
