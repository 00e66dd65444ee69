// MPEG audio (layers I to III) to 16-bit PCM through libmpg123 in feed mode.
//
// Sizes are proportional to the average byte rates of the two formats, which
// is what the callers' seeks assume. Decoded audio that does not fit the
// caller's buffer stays inside the decoder and comes out with the next call.

#include <mpg123.h>

#include <mutex>

#include "platform/audio/conversion_stream_impl.h"

namespace platform::audio {
namespace {

// Far above any MPEG audio bit rate; the callers size buffers from this rate.
constexpr std::uint32_t kMaxMpegBytesPerSec = 1u << 20;
constexpr std::uint32_t kMinMpegRate = 8000;
constexpr std::uint32_t kMaxMpegRate = 48000;

bool InitLibrary() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = mpg123_init() == MPG123_OK; });
    return ok;
}

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};

class MpegConversion final : public ConversionStream {
public:
    MpegConversion(const WAVEFORMATEX& source, const WAVEFORMATEX& destination)
        : m_sourceRate(source.nAvgBytesPerSec), m_destinationRate(destination.nAvgBytesPerSec),
          m_block(destination.nBlockAlign), m_samplesPerSec(destination.nSamplesPerSec),
          m_channels(destination.nChannels) {}

    bool Open() {
        int error = MPG123_OK;
        m_handle.reset(mpg123_new(nullptr, &error));
        if (!m_handle)
            return false;
        mpg123_handle* h = m_handle.get();
        // Every frame plays, as a system codec would play it; no messages on stderr. ID3v2
        // tags are skipped unread: a damaged one would make the decoder store a huge tag.
        if (mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0) != MPG123_OK ||
            mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) != MPG123_OK)
            return false;
        if (mpg123_format_none(h) != MPG123_OK ||
            mpg123_format(h, static_cast<long>(m_samplesPerSec), m_channels == 1 ? MPG123_MONO : MPG123_STEREO,
                          MPG123_ENC_SIGNED_16) != MPG123_OK)
            return false;
        return mpg123_open_feed(h) == MPG123_OK;
    }

    bool SourceSize(std::uint32_t destinationBytes, std::uint32_t* sourceBytes) const override {
        return sourceBytes != nullptr &&
               Fit(std::uint64_t{destinationBytes} * m_sourceRate / m_destinationRate, 1, sourceBytes);
    }

    bool DestinationSize(std::uint32_t sourceBytes, std::uint32_t* destinationBytes) const override {
        return destinationBytes != nullptr &&
               Fit(std::uint64_t{sourceBytes} * m_destinationRate / m_sourceRate, m_block, destinationBytes);
    }

    bool Convert(const void* source, std::uint32_t* sourceLength, void* destination,
                 std::uint32_t* destinationLength) override {
        if (sourceLength == nullptr || destinationLength == nullptr || (source == nullptr && *sourceLength != 0) ||
            (destination == nullptr && *destinationLength != 0))
            return false;
        mpg123_handle* h = m_handle.get();
        if (*sourceLength != 0 && mpg123_feed(h, static_cast<const unsigned char*>(source), *sourceLength) != MPG123_OK)
            return false;
        auto* out = static_cast<unsigned char*>(destination);
        const std::size_t room = *destinationLength;
        std::size_t written = 0;
        bool ok = true;
        while (written < room) {
            std::size_t done = 0;
            const int result = mpg123_read(h, out + written, room - written, &done);
            written += done;
            if (result == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0, encoding = 0;
                if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK ||
                    rate != static_cast<long>(m_samplesPerSec) || channels != static_cast<int>(m_channels) ||
                    encoding != MPG123_ENC_SIGNED_16) {
                    ok = false;
                    break;
                }
                continue;
            }
            if (result == MPG123_OK)
                continue;
            // Needs more input, or the stream ended; anything else is a broken stream.
            ok = result == MPG123_NEED_MORE || result == MPG123_DONE;
            break;
        }
        *destinationLength = static_cast<std::uint32_t>(written);
        return ok;
    }

    void Reset() override {
        // A fresh feed drops the buffered input, the decoded output and the decoder's history.
        mpg123_open_feed(m_handle.get());
    }

private:
    static bool Fit(std::uint64_t value, std::uint32_t block, std::uint32_t* out) {
        value -= value % block;
        if (value > 0xFFFFFFFFu)
            return false;
        *out = static_cast<std::uint32_t>(value);
        return true;
    }

    std::unique_ptr<mpg123_handle, HandleDeleter> m_handle;
    const std::uint32_t m_sourceRate;
    const std::uint32_t m_destinationRate;
    const std::uint32_t m_block;
    const std::uint32_t m_samplesPerSec;
    const std::uint32_t m_channels;
};

} // namespace

std::unique_ptr<ConversionStream> OpenMpegConversion(const WAVEFORMATEX& source, const WAVEFORMATEX& destination) {
    WAVEFORMATEX wanted{};
    if (!SuggestPcmFormat(source, &wanted) || source.nAvgBytesPerSec == 0 ||
        source.nAvgBytesPerSec > kMaxMpegBytesPerSec || source.nSamplesPerSec < kMinMpegRate ||
        source.nSamplesPerSec > kMaxMpegRate || !SameWaveFormat(wanted, destination) || !InitLibrary())
        return nullptr;
    auto stream = std::make_unique<MpegConversion>(source, destination);
    if (!stream->Open())
        return nullptr;
    return stream;
}

} // namespace platform::audio
