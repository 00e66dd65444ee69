// PCM to PCM conversion: sample width by shifts, channel count by averaging
// down or repeating, rate by linear interpolation.
//
// Samples are widened to 32-bit signed values. The rate step and the read
// position are 32.32 fixed point in source frames; the position and the last
// source frame it still needs are kept across calls, so a stream converted in
// pieces gives the same samples as one converted whole.

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/audio/conversion_stream_impl.h"

namespace platform::audio {
namespace {

// Turns one PCM layout into another as a stream. OpenPcmConversion admits only supported formats,
// and Convert first hands out bytes left from earlier calls, then copies equal layouts directly or
// sends the rest through LoadFrames and ConvertFrames. LoadSample and StoreSample meet at a 32-bit
// value whose top bits hold the sample, so any supported width pairs with any other. Output beyond
// the caller's room waits in m_pending, while m_frames and m_phase carry the interpolation over to
// the next call. Pieces must therefore arrive in stream order, with Reset before an unrelated
// stream.
std::int32_t LoadSample(const std::uint8_t* p, std::uint32_t bytes) {
    switch (bytes) {
    case 1:
        // 8-bit PCM is unsigned with its middle at 0x80; flipping the top bit makes it signed.
        // 0x80 becomes 0, 0xFF becomes 0x7F000000 and 0x00 the most negative value.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0] ^ 0x80u) << 24);
    case 2:
        return static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8))
                                         << 16);
    case 3:
        return static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                          (static_cast<std::uint32_t>(p[2]) << 16))
                                         << 8);
    default:
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                         (static_cast<std::uint32_t>(p[2]) << 16) |
                                         (static_cast<std::uint32_t>(p[3]) << 24));
    }
}

// Keeps the top bytes, little-endian, and drops the rest without rounding: 0x12345678 stored in 16
// bits gives the bytes 0x34, 0x12.
void StoreSample(std::uint8_t* p, std::uint32_t bytes, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    switch (bytes) {
    case 1:
        p[0] = static_cast<std::uint8_t>((v >> 24) ^ 0x80u);
        break;
    case 2:
        p[0] = static_cast<std::uint8_t>(v >> 16);
        p[1] = static_cast<std::uint8_t>(v >> 24);
        break;
    case 3:
        p[0] = static_cast<std::uint8_t>(v >> 8);
        p[1] = static_cast<std::uint8_t>(v >> 16);
        p[2] = static_cast<std::uint8_t>(v >> 24);
        break;
    default:
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v >> 16);
        p[3] = static_cast<std::uint8_t>(v >> 24);
        break;
    }
}

class PcmConversion final : public ConversionStream {
public:
    // Both formats must have passed IsSupportedPcm, which rules out the zero rates and block sizes
    // that are divided by here and later. From 22050 to 44100 Hz m_step is 0x80000000, half a
    // source frame per output frame.
    PcmConversion(const WAVEFORMATEX& source, const WAVEFORMATEX& destination)
        : m_sourceChannels(source.nChannels), m_destinationChannels(destination.nChannels),
          m_sourceSampleBytes(source.wBitsPerSample / 8u), m_destinationSampleBytes(destination.wBitsPerSample / 8u),
          m_sourceBlock(source.nBlockAlign), m_destinationBlock(destination.nBlockAlign),
          m_sourceRate(source.nSamplesPerSec), m_destinationRate(destination.nSamplesPerSec),
          m_step((std::uint64_t{source.nSamplesPerSec} << 32) / destination.nSamplesPerSec),
          m_identity(SameWaveFormat(source, destination) || (source.nChannels == destination.nChannels &&
                                                             source.nSamplesPerSec == destination.nSamplesPerSec &&
                                                             source.wBitsPerSample == destination.wBitsPerSample)) {}

    // Rounds the source frames up so that they cover the request: 100 output frames at 48000 Hz
    // need 91.875 frames at 44100 Hz, so 92 are reported. An incomplete output frame in the
    // request is ignored.
    bool SourceSize(std::uint32_t destinationBytes, std::uint32_t* sourceBytes) const override {
        if (sourceBytes == nullptr)
            return false;
        const std::uint64_t frames = destinationBytes / m_destinationBlock;
        std::uint64_t sourceFrames = frames;
        if (m_sourceRate != m_destinationRate)
            sourceFrames = (frames * m_sourceRate + m_destinationRate - 1) / m_destinationRate;
        return Fit(sourceFrames * m_sourceBlock, sourceBytes);
    }

    // Rounds down to whole frames: 100 frames at 44100 Hz give 108 at 48000 Hz. Bytes held from
    // earlier calls are not counted.
    bool DestinationSize(std::uint32_t sourceBytes, std::uint32_t* destinationBytes) const override {
        if (destinationBytes == nullptr)
            return false;
        const std::uint64_t frames = sourceBytes / m_sourceBlock;
        return Fit(frames * m_destinationRate / m_sourceRate * m_destinationBlock, destinationBytes);
    }

    bool Convert(const void* source, std::uint32_t* sourceLength, void* destination,
                 std::uint32_t* destinationLength) override {
        if (sourceLength == nullptr || destinationLength == nullptr || (source == nullptr && *sourceLength != 0) ||
            (destination == nullptr && *destinationLength != 0))
            return false;
        auto* out = static_cast<std::uint8_t*>(destination);
        const std::uint32_t room = *destinationLength;
        // Held output goes first to keep the stream in order. If some is still left, the room is
        // used up, so whatever is converted below is queued behind it.
        std::uint32_t written = TakePending(out, room);

        // Only whole source frames are taken, and the length reported back says so: with 4-byte
        // frames, 10 bytes count as 8, and the caller has to pass the last 2 again.
        const std::uint32_t frames = *sourceLength / m_sourceBlock;
        const auto* in = static_cast<const std::uint8_t*>(source);
        if (m_identity) {
            const std::uint32_t bytes = frames * m_sourceBlock;
            const std::uint32_t direct = std::min(bytes, room - written);
            if (direct != 0)
                std::memcpy(out + written, in, direct);
            written += direct;
            // All the source is accepted even when the room is short. A room that is no multiple
            // of the block splits a frame, whose remaining bytes lead the next call.
            m_pending.insert(m_pending.end(), in + direct, in + bytes);
        } else if (frames != 0) {
            written += ConvertFrames(in, frames, out + written, room - written);
        }
        *sourceLength = frames * m_sourceBlock;
        *destinationLength = written;
        return true;
    }

    void Reset() override {
        m_pending.clear();
        // Has to be cleared along with m_pending, since TakePending subtracts it from the size and
        // would wrap below zero.
        m_pendingStart = 0;
        m_frames.clear();
        m_phase = 0;
    }

private:
    static bool Fit(std::uint64_t value, std::uint32_t* out) {
        if (value > 0xFFFFFFFFu)
            return false;
        *out = static_cast<std::uint32_t>(value);
        return true;
    }

    // Advances a read offset instead of shifting the vector; the storage is emptied once
    // everything has been read.
    std::uint32_t TakePending(std::uint8_t* out, std::uint32_t room) {
        const std::size_t left = m_pending.size() - m_pendingStart;
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(left, room));
        if (n != 0)
            std::memcpy(out, m_pending.data() + m_pendingStart, n);
        m_pendingStart += n;
        if (m_pendingStart == m_pending.size()) {
            m_pending.clear();
            m_pendingStart = 0;
        }
        return n;
    }

    // Widens the frames and maps their channels, appending to m_frames.
    void LoadFrames(const std::uint8_t* in, std::uint32_t frames) {
        const std::uint32_t dc = m_destinationChannels, sc = m_sourceChannels, sb = m_sourceSampleBytes;
        const std::size_t base = m_frames.size();
        m_frames.resize(base + std::size_t{frames} * dc);
        std::int32_t* to = m_frames.data() + base;
        // Large enough because IsSupportedPcm limits the channel count to kMaxPcmChannels.
        std::int32_t samples[kMaxPcmChannels];
        for (std::uint32_t f = 0; f < frames; ++f, in += m_sourceBlock, to += dc) {
            for (std::uint32_t c = 0; c < sc; ++c)
                samples[c] = LoadSample(in + c * sb, sb);
            if (dc == sc) {
                for (std::uint32_t c = 0; c < dc; ++c)
                    to[c] = samples[c];
            } else if (dc > sc) {
                // Source channels repeat in turn: mono fills every output channel, and stereo to
                // four channels gives 0, 1, 0, 1.
                for (std::uint32_t c = 0; c < dc; ++c)
                    to[c] = samples[c % sc];
            } else {
                // Each output channel averages the source channels that fall on it.
                for (std::uint32_t c = 0; c < dc; ++c) {
                    std::int64_t sum = 0;
                    std::int64_t count = 0;
                    // From six channels to two, output 0 averages 0, 2 and 4, and output 1
                    // averages 1, 3 and 5. Since c is below sc, at least one channel is summed and
                    // count is not zero. The 64-bit sum cannot overflow at these sizes.
                    for (std::uint32_t s = c; s < sc; s += dc, ++count)
                        sum += samples[s];
                    to[c] = static_cast<std::int32_t>(sum / count);
                }
            }
        }
    }

    std::uint32_t ConvertFrames(const std::uint8_t* in, std::uint32_t frames, std::uint8_t* out, std::uint32_t room) {
        LoadFrames(in, frames);
        const std::uint32_t dc = m_destinationChannels;
        // Counts the frame kept from the previous call as well as the new ones; m_phase is
        // relative to that first frame.
        const std::uint64_t total = m_frames.size() / dc;
        const std::int32_t* held = m_frames.data();

        // Output frames go straight to the caller while they fit, the rest to m_pending.
        const std::uint32_t directFrames = room / m_destinationBlock;
        std::uint32_t emitted = 0;
        std::uint8_t* to = out;
        std::uint64_t phase = m_phase;
        for (;;) {
            const std::uint64_t i = phase >> 32;
            const auto fraction = static_cast<std::int64_t>((phase >> 16) & 0xFFFF);
            // An output between two frames needs the following one, while one lying on a frame
            // does not. With a step of 0.5 and two frames, outputs come at 0, 0.5 and 1; 1.5 must
            // wait for more input.
            if (i >= total || (fraction != 0 && i + 1 >= total))
                break;
            if (emitted >= directFrames) {
                m_pending.resize(m_pending.size() + m_destinationBlock);
                // Found anew for each frame, since the resize may move the storage.
                to = m_pending.data() + m_pending.size() - m_destinationBlock;
            }
            const std::int32_t* a = held + i * dc;
            for (std::uint32_t c = 0; c < dc; ++c) {
                std::int32_t v = a[c];
                // Adds the fraction, in 65536ths, of the way to the next frame: between 1000 and
                // 2000 at 0x8000 the result is 1500. The difference is taken in 64 bits because
                // two 32-bit samples can lie further apart than 32 bits hold.
                if (fraction != 0)
                    v = static_cast<std::int32_t>(v + (((static_cast<std::int64_t>(a[c + dc]) - v) * fraction) >> 16));
                StoreSample(to + c * m_destinationSampleBytes, m_destinationSampleBytes, v);
            }
            to += m_destinationBlock;
            ++emitted;
            phase += m_step;
        }

        // Keep only the source frame the next output still reads.
        const std::uint64_t next = phase >> 32;
        // When the rate goes down the position can pass the end of the input. With a step of 4 and
        // two frames it reaches 4, and the 2 left over skip that many frames of the next call.
        if (next >= total) {
            m_frames.clear();
            phase -= total << 32;
        } else {
            // The loop stopped for want of a following frame, so `next` is the last one and a
            // single frame is enough. In the example with step 0.5, frame 1 moves to the front and
            // the phase becomes 0.5. Source and target may be the same place, hence memmove.
            std::memmove(m_frames.data(), held + next * dc, dc * sizeof(std::int32_t));
            m_frames.resize(dc);
            phase -= next << 32;
        }
        m_phase = phase;
        // Counts only what went to the caller's buffer, not the frames queued in m_pending.
        return std::min(emitted, directFrames) * m_destinationBlock;
    }

    const std::uint32_t m_sourceChannels;
    const std::uint32_t m_destinationChannels;
    const std::uint32_t m_sourceSampleBytes;
    const std::uint32_t m_destinationSampleBytes;
    const std::uint32_t m_sourceBlock;
    const std::uint32_t m_destinationBlock;
    const std::uint32_t m_sourceRate;
    const std::uint32_t m_destinationRate;
    const std::uint64_t m_step; // source frames per output frame, 32.32
    const bool m_identity;      // same layout of samples: a plain copy
    std::uint64_t m_phase = 0;  // position of the next output in m_frames, 32.32
    // Interleaved 32-bit samples, already in the destination's channel count but still at the
    // source rate; at most one frame remains between calls.
    std::vector<std::int32_t> m_frames;
    std::vector<std::uint8_t> m_pending;
    std::size_t m_pendingStart = 0;
};

} // namespace

// The block size must match exactly, 6 bytes for 24-bit stereo, because samples are addressed as
// tightly packed.
bool IsSupportedPcm(const WAVEFORMATEX& f) {
    const std::uint32_t bits = f.wBitsPerSample;
    return f.wFormatTag == WAVE_FORMAT_PCM && (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
           f.nChannels >= 1 && f.nChannels <= kMaxPcmChannels && f.nSamplesPerSec >= kMinPcmRate &&
           f.nSamplesPerSec <= kMaxPcmRate && f.nBlockAlign == f.nChannels * bits / 8;
}

std::unique_ptr<ConversionStream> OpenPcmConversion(const WAVEFORMATEX& source, const WAVEFORMATEX& destination) {
    if (!IsSupportedPcm(source) || !IsSupportedPcm(destination))
        return nullptr;
    return std::make_unique<PcmConversion>(source, destination);
}

} // namespace platform::audio
