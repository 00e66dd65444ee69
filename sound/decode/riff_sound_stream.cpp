// The RIFF/MPEG row: the header reader, the MPEG frame header parser and the
// stream that converts the audio bytes one second of output at a time.

#include "sound/decode/riff_sound_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "files/file/file_callbacks.h"
#include "platform/audio/conversion_stream.h"
#include "platform/os/file.h"
#include "sound/decode/acm_converter.h"

namespace os = platform::os;

namespace {

// The header reader looks at this much of the file start.
constexpr std::uint32_t kRiffHeadBytes = 1024;
// An MPEG stream's frame header is looked for in this much of its start.
constexpr std::uint32_t kMpegHeadBytes = 2048;
// An ID3v1 tag at the end of the stream.
constexpr std::uint32_t kTrailerBytes = 128;

std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t Get16BE(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t Get32BE(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

void Put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool IsMpeg1Sync(const std::uint8_t* p) {
    return p[0] == 0xFF && (p[1] & 0xF8) == 0xF8;
}

// Reads up to `count` bytes at `offset`; the count actually read, or -1 on failure.
std::int64_t ReadAt(const FileIoCallbacks& io, void* file, std::uint64_t offset, std::uint8_t* buffer,
                    std::uint32_t count) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
        !io.Seek(file, static_cast<std::int64_t>(offset), nullptr, os::kFileBegin))
        return -1;
    std::uint32_t total = 0;
    while (total < count) {
        std::uint32_t got = 0;
        if (!io.Transfer(file, buffer + total, count - total, &got, nullptr))
            return -1;
        if (got == 0)
            break;
        total += std::min(got, count - total);
    }
    return total;
}

// Walks the chunks from offset 12 within the `n` bytes read; the offset of the
// chunk's data and its size, or false when no such chunk starts there.
bool FindChunk(const std::uint8_t* bytes, std::uint64_t n, const char* id, std::uint64_t* dataOffset,
               std::uint32_t* size) {
    // RIFF pads odd chunks to even sizes, but these files are walked without
    // the padding byte first; a file written with it is found by a second
    // walk that skips it.
    for (const std::uint64_t pad : {0u, 1u}) {
        for (std::uint64_t offset = 12; offset + 8 <= n;) {
            const std::uint64_t chunk = Get32(bytes + offset + 4);
            if (std::memcmp(bytes + offset, id, 4) == 0) {
                *dataOffset = offset + 8;
                *size = static_cast<std::uint32_t>(chunk);
                return true;
            }
            offset += 8 + chunk + (chunk & pad);
        }
    }
    return false;
}

// MPEG-1 bit rates in kbit/s by layer (I, II, III) and index; 0 and 15 carry none.
constexpr std::uint16_t kBitRates[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
};
constexpr std::uint32_t kSampleRates[4] = {44100, 48000, 32000, 0};

// The layer-3 format description of an MPEG-1 frame header; false for a
// reserved layer, rate or a frame without a bit rate.
bool DescribeMpegFrame(const std::uint8_t* frame, WaveFormatWithExtra* out) {
    if (!IsMpeg1Sync(frame))
        return false;
    const std::uint32_t layerBits = (frame[1] >> 1) & 3;
    if (layerBits == 0)
        return false;
    const std::uint32_t kbps = kBitRates[3 - layerBits][frame[2] >> 4];
    const std::uint32_t rate = kSampleRates[(frame[2] >> 2) & 3];
    // A reserved rate would divide by zero, a free or bad bit rate gives an empty source chunk.
    if (kbps == 0 || rate == 0)
        return false;
    std::uint8_t bytes[kMpegLayer3FormatBytes] = {};
    Put16(bytes, WAVE_FORMAT_MPEGLAYER3);
    Put16(bytes + 2, (frame[3] >> 6) == 3 ? 1 : 2);
    Put32(bytes + 4, rate);
    Put32(bytes + 8, kbps * 1000 / 8);
    Put16(bytes + 12, 1);
    Put16(bytes + 14, 0);
    Put16(bytes + 16, 12);
    Put16(bytes + 18, 1);
    Put32(bytes + 20, 2);
    Put16(bytes + 24,
          static_cast<std::uint32_t>(static_cast<std::int32_t>(kbps * 144000) / static_cast<std::int32_t>(rate)));
    Put16(bytes + 26, 1);
    Put16(bytes + 28, 1393);
    return ReadWaveFormatWithExtra(bytes, sizeof bytes, out);
}

// What the frame tables say, for a frame header already described.
std::uint32_t SamplesPerFrame(const std::uint8_t* frame) {
    return ((frame[1] >> 1) & 3) == 3 ? 384 : 1152; // layer I, else II or III
}

std::uint32_t FrameRate(const std::uint8_t* frame) {
    return kSampleRates[(frame[2] >> 2) & 3];
}

// The bytes of a frame at `kbps` (with its padding slot when asked).
std::uint64_t FrameBytes(const std::uint8_t* frame, std::uint32_t kbps, bool padded) {
    const std::uint32_t rate = FrameRate(frame);
    if (((frame[1] >> 1) & 3) == 3)
        return (12000ull * kbps / rate + (padded ? 1 : 0)) * 4;
    return 144000ull * kbps / rate + (padded ? 1 : 0);
}

std::uint64_t FrameBytes(const std::uint8_t* frame) {
    return FrameBytes(frame, kBitRates[3 - ((frame[1] >> 1) & 3)][frame[2] >> 4], (frame[2] & 2) != 0);
}

// The most frames `bytes` of this stream can hold: every frame has at least
// the lowest bit rate.
std::uint64_t MostFrames(const std::uint8_t* frame, std::uint64_t bytes) {
    return bytes / FrameBytes(frame, 32, false);
}

constexpr std::uint32_t kXingFrames = 0x1;
constexpr std::uint32_t kXingBytes = 0x2;
constexpr std::uint32_t kXingToc = 0x4;
constexpr std::uint32_t kXingTocEntries = 100;
// Where a VBRI header starts in its frame, and its fixed part.
constexpr std::uint32_t kVbriAt = 36;
constexpr std::uint32_t kVbriBytes = 26;

// A Xing or Info header in the frame at `at` (the frame's `room` bytes of the
// data from there): the frame count, the stream bytes and the table of
// contents (byte positions in 256ths of the stream at each hundredth of the
// time). The frame itself is no audio; the decoder skips it.
bool ReadXingTable(const FileIoCallbacks& io, void* file, std::uint64_t at, std::uint64_t room,
                   const std::uint8_t* frame, MpegFrameTable* out) {
    const std::uint32_t tagAt = 4 + ((frame[3] >> 6) == 3 ? 17 : 32); // after the side information
    std::uint8_t bytes[4 + 32 + 8 + 8 + kXingTocEntries] = {};
    const std::int64_t n =
        ReadAt(io, file, at, bytes, static_cast<std::uint32_t>(std::min<std::uint64_t>(room, sizeof bytes)));
    if (n < tagAt + 8 || (std::memcmp(bytes + tagAt, "Xing", 4) != 0 && std::memcmp(bytes + tagAt, "Info", 4) != 0))
        return false;
    const auto got = static_cast<std::uint32_t>(n);
    const std::uint32_t flags = Get32BE(bytes + tagAt + 4);
    std::uint32_t p = tagAt + 8;
    std::uint64_t frames = 0;
    std::uint64_t streamBytes = 0;
    const std::uint8_t* toc = nullptr;
    if (flags & kXingFrames) {
        if (p + 4 > got)
            return false;
        frames = Get32BE(bytes + p);
        p += 4;
    }
    if (flags & kXingBytes) {
        if (p + 4 > got)
            return false;
        streamBytes = Get32BE(bytes + p);
        p += 4;
    }
    if ((flags & kXingToc) && p + kXingTocEntries <= got) {
        toc = bytes + p;
        // A table that goes back is damaged: the counts alone still hold.
        for (std::uint32_t i = 1; i < kXingTocEntries && toc != nullptr; ++i)
            if (toc[i] < toc[i - 1])
                toc = nullptr;
    }
    // A count the data cannot hold is not believed.
    if (frames == 0 || frames > MostFrames(frame, room))
        return false;
    if (streamBytes == 0 || streamBytes > room)
        streamBytes = room;
    out->samples = frames * SamplesPerFrame(frame);
    out->rate = FrameRate(frame);
    out->points.clear();
    if (toc != nullptr)
        for (std::uint32_t i = 0; i < kXingTocEntries; ++i)
            out->points.push_back({out->samples * i / kXingTocEntries, streamBytes * toc[i] / 256});
    else
        out->points.push_back({0, 0});
    out->points.push_back({out->samples, streamBytes});
    return true;
}

// A VBRI header in the frame at `at`: the stream bytes, the frame count and a
// table of the bytes of each run of frames. The frame itself is no audio
// (the decoder would play it as silence), so the data starts after it:
// `*skip` is its size, and the table's offsets count from there.
bool ReadVbriTable(const FileIoCallbacks& io, void* file, std::uint64_t at, std::uint64_t room,
                   const std::uint8_t* frame, MpegFrameTable* out, std::uint64_t* skip) {
    std::uint8_t bytes[kVbriAt + kVbriBytes] = {};
    if (room < sizeof bytes || ReadAt(io, file, at, bytes, sizeof bytes) != sizeof bytes ||
        std::memcmp(bytes + kVbriAt, "VBRI", 4) != 0)
        return false;
    const std::uint8_t* v = bytes + kVbriAt;
    const std::uint64_t tagFrame = FrameBytes(frame);
    if (tagFrame > room)
        return false;
    const std::uint64_t audio = room - tagFrame;
    std::uint64_t streamBytes = Get32BE(v + 10); // with the VBRI frame
    const std::uint64_t frames = Get32BE(v + 14);
    const std::uint32_t entries = Get16BE(v + 18);
    const std::uint32_t scale = Get16BE(v + 20);
    const std::uint32_t entryBytes = Get16BE(v + 22);
    const std::uint32_t framesPerEntry = Get16BE(v + 24);
    if (frames == 0 || frames > MostFrames(frame, audio))
        return false;
    streamBytes = streamBytes > tagFrame && streamBytes - tagFrame <= audio ? streamBytes - tagFrame : audio;
    out->samples = frames * SamplesPerFrame(frame);
    out->rate = FrameRate(frame);
    out->points.assign(1, {0, 0});
    const std::uint64_t tableBytes = std::uint64_t{entries} * entryBytes;
    std::vector<std::uint8_t> table;
    if (entries != 0 && scale != 0 && framesPerEntry != 0 && entryBytes >= 1 && entryBytes <= 4 &&
        sizeof bytes + tableBytes <= room) {
        table.resize(static_cast<std::size_t>(tableBytes));
        if (ReadAt(io, file, at + sizeof bytes, table.data(), static_cast<std::uint32_t>(tableBytes)) !=
            static_cast<std::int64_t>(tableBytes))
            table.clear();
    }
    std::uint64_t offset = 0;
    for (std::uint32_t i = 0; i < entries && !table.empty(); ++i) {
        std::uint64_t value = 0;
        for (std::uint32_t b = 0; b < entryBytes; ++b)
            value = (value << 8) | table[std::size_t{i} * entryBytes + b];
        offset = std::min(offset + value * scale, audio);
        out->points.push_back({std::uint64_t{i + 1} * framesPerEntry * SamplesPerFrame(frame), offset});
    }
    if (table.empty())
        out->points.push_back({out->samples, streamBytes});
    *skip = tagFrame;
    return true;
}

// The frame headers read one after the other from `at`, without decoding:
// a seek point at each frame. Only a stream whose frames differ in bit rate
// gets the table; for one rate the first frame tells as much. The walk ends
// at the first bytes that are no frame of this stream's layer and rate.
bool ScanFrameHeaders(const FileIoCallbacks& io, void* file, std::uint64_t at, std::uint64_t room,
                      const std::uint8_t* first, MpegFrameTable* out) {
    constexpr std::uint32_t kScanBlock = 64 * 1024;
    std::vector<std::uint8_t> block(kScanBlock);
    std::uint64_t blockStart = 0;
    std::uint64_t blockEnd = 0;
    const std::uint32_t perFrame = SamplesPerFrame(first);
    std::vector<MpegFrameTable::Point> points;
    std::uint64_t offset = 0;
    bool varies = false;
    while (offset + 4 <= room) {
        if (offset < blockStart || offset + 4 > blockEnd) {
            const std::int64_t n =
                ReadAt(io, file, at + offset, block.data(),
                       static_cast<std::uint32_t>(std::min<std::uint64_t>(kScanBlock, room - offset)));
            if (n < 4)
                break;
            blockStart = offset;
            blockEnd = offset + static_cast<std::uint64_t>(n);
        }
        const std::uint8_t* header = block.data() + (offset - blockStart);
        if (!IsMpeg1Sync(header) || ((header[1] >> 1) & 3) != ((first[1] >> 1) & 3) ||
            ((header[2] >> 2) & 3) != ((first[2] >> 2) & 3) ||
            kBitRates[3 - ((header[1] >> 1) & 3)][header[2] >> 4] == 0)
            break;
        const std::uint64_t size = FrameBytes(header);
        // A frame cut short at the end is not played whole.
        if (size < 4 || offset + size > room)
            break;
        varies = varies || (header[2] >> 4) != (first[2] >> 4);
        points.push_back({std::uint64_t{perFrame} * points.size(), offset});
        offset += size;
    }
    if (!varies || points.empty())
        return false;
    out->samples = std::uint64_t{perFrame} * points.size();
    out->rate = FrameRate(first);
    out->points = std::move(points);
    out->points.push_back({out->samples, offset});
    return true;
}

// The frame table of the stream whose first frame is at `at`, `room` bytes
// of data from there; `*skip` is how much of the data start is a table
// frame to leave out. False (and no table) when there is none. Without a
// Xing/Info or VBRI header a variable rate is measured by its frame
// headers.
bool ReadFrameTable(const FileIoCallbacks& io, void* file, std::uint64_t at, std::uint64_t room,
                    const std::uint8_t* frame, MpegFrameTable* out, std::uint64_t* skip) {
    *skip = 0;
    *out = MpegFrameTable{};
    if (ReadXingTable(io, file, at, room, frame, out) || ReadVbriTable(io, file, at, room, frame, out, skip))
        return true;
    *out = MpegFrameTable{};
    if (ScanFrameHeaders(io, file, at, room, frame, out))
        return true;
    *out = MpegFrameTable{};
    return false;
}

// An MPEG stream of `region` bytes at `base`: skips an ID3v2 tag and zero
// padding, describes the first frame and leaves out an ID3v1 trailer.
bool ReadMpegStream(const FileIoCallbacks& io, void* file, std::uint64_t base, std::uint64_t region,
                    RiffHeaderInfo* out) {
    std::uint8_t head[kMpegHeadBytes];
    std::uint64_t headStart = 0; // stream offset of head[0]
    std::uint64_t headEnd = 0;
    // Reads a fresh head at `at`; false when the stream has nothing new there.
    auto refill = [&](std::uint64_t at) {
        if (at >= region || (at == headStart && headEnd != 0))
            return false;
        const std::int64_t n = ReadAt(io, file, base + at, head,
                                      static_cast<std::uint32_t>(std::min<std::uint64_t>(region - at, kMpegHeadBytes)));
        if (n <= 0)
            return false;
        headStart = at;
        headEnd = at + static_cast<std::uint64_t>(n);
        return true;
    };
    if (!refill(0))
        return false;
    std::uint64_t offset = 0;
    if (headEnd >= 10 && head[0] == 0x49 && head[1] == 0x44 && head[2] == 0x33) {
        const std::uint64_t size =
            (std::uint64_t{head[6]} << 21) + (std::uint64_t{head[7]} << 14) + (std::uint64_t{head[8]} << 7) + head[9];
        offset = size + (head[3] >= 4 && (head[5] & 0x10) != 0 ? 20 : 10);
        if (offset + kTrailerBytes > region)
            return false;
    }
    // Only bytes actually read are looked at: a tag or zero padding that runs
    // past the head continues in a fresh head where it ends.
    for (;;) {
        while (offset >= headStart && offset < headEnd && head[offset - headStart] == 0)
            ++offset;
        if (offset >= headStart && offset + 4 <= headEnd)
            break;
        if (!refill(offset))
            return false;
    }
    std::uint8_t frame[4];
    std::memcpy(frame, head + (offset - headStart), sizeof frame);
    if (!DescribeMpegFrame(frame, &out->source))
        return false;

    std::uint64_t trailer = 0;
    if (region >= kTrailerBytes) {
        std::uint8_t tail[kTrailerBytes];
        const std::int64_t tailBytes = ReadAt(io, file, base + region - kTrailerBytes, tail, kTrailerBytes);
        if (tailBytes >= 3 && std::memcmp(tail, "TAG", 3) == 0)
            trailer = kTrailerBytes;
    }
    if (offset + trailer > region)
        return false;
    out->dataStart = base + offset;
    out->dataSize = region - offset - trailer;
    std::uint64_t skip = 0;
    ReadFrameTable(io, file, out->dataStart, out->dataSize, frame, &out->table, &skip);
    out->dataStart += skip;
    out->dataSize -= skip;
    return true;
}

bool ReadWaveChunks(const std::uint8_t* bytes, std::uint64_t n, std::uint64_t fileSize, RiffHeaderInfo* out) {
    std::uint64_t fmt = 0;
    std::uint32_t fmtSize = 0;
    if (!FindChunk(bytes, n, "fmt ", &fmt, &fmtSize) || fmt + 2 > n)
        return false;
    switch (Get16(bytes + fmt)) {
    case WAVE_FORMAT_PCM: {
        WAVEFORMATEX format{};
        if (fmt + 16 > n || !ReadWaveFormat(bytes + fmt, 16, &format))
            return false;
        // The stream's buffers divide by these.
        if (format.nChannels == 0 || format.nSamplesPerSec == 0 || format.nBlockAlign == 0)
            return false;
        // The byte rate sizes the stream's buffers: take it from the frame layout, not the file.
        const std::uint64_t rate = std::uint64_t{format.nBlockAlign} * format.nSamplesPerSec;
        if (rate > 0xFFFFFFFFu)
            return false;
        format.nAvgBytesPerSec = static_cast<std::uint32_t>(rate);
        format.cbSize = 0;
        out->source = WaveFormatWithExtra::From(format);
        break;
    }
    case WAVE_FORMAT_MPEGLAYER3: {
        if (fmt + kMpegLayer3FormatBytes > n)
            return false;
        std::uint8_t layer3[kMpegLayer3FormatBytes];
        std::memcpy(layer3, bytes + fmt, sizeof layer3);
        Put16(layer3 + 16, 12); // exactly the layer-3 fields, whatever the file's extra size says
        if (!ReadWaveFormatWithExtra(layer3, sizeof layer3, &out->source))
            return false;
        break;
    }
    default:
        return false;
    }
    std::uint64_t data = 0;
    std::uint32_t dataSize = 0;
    if (!FindChunk(bytes, n, "data", &data, &dataSize))
        return false;
    out->dataStart = data;
    // A data chunk that claims more than the file holds plays what is there.
    out->dataSize = std::min<std::uint64_t>(dataSize, fileSize > data ? fileSize - data : 0);
    return true;
}

} // namespace

bool ReadRiffHeader(const FileIoCallbacks& io, void* file, RiffHeaderInfo* out) {
    if (out == nullptr)
        return false;
    std::uint64_t fileSize = 0;
    if (!io.SizeOrFlush(file, &fileSize))
        return false;
    std::uint8_t bytes[kRiffHeadBytes] = {};
    const std::int64_t read = ReadAt(io, file, 0, bytes, kRiffHeadBytes);
    if (read < 0)
        return false;
    const auto n = static_cast<std::uint64_t>(read);
    bool ok = false;
    if (n < 8 || std::memcmp(bytes, "RIFF", 4) != 0) {
        ok = ReadMpegStream(io, file, 0, fileSize, out);
    } else if (n >= 12 && std::memcmp(bytes + 8, "RMP3", 4) == 0) {
        std::uint64_t data = 0;
        std::uint32_t size = 0;
        ok = FindChunk(bytes, n, "data", &data, &size) && data <= fileSize &&
             ReadMpegStream(io, file, data, std::min<std::uint64_t>(size, fileSize - data), out);
    } else if (n >= 12 && std::memcmp(bytes + 8, "WAVE", 4) == 0) {
        ok = ReadWaveChunks(bytes, n, fileSize, out);
        // MPEG data in a WAVE file may begin with a frame table too.
        std::uint8_t frame[4] = {};
        WaveFormatWithExtra described;
        if (ok && out->source.format.wFormatTag == WAVE_FORMAT_MPEGLAYER3 &&
            ReadAt(io, file, out->dataStart, frame, sizeof frame) == sizeof frame &&
            DescribeMpegFrame(frame, &described)) {
            // A variable rate written without a byte rate: the first frame's
            // sizes the buffers, and the frame table the length.
            if (out->source.format.nAvgBytesPerSec == 0)
                out->source.format.nAvgBytesPerSec = described.format.nAvgBytesPerSec;
            std::uint64_t skip = 0;
            ReadFrameTable(io, file, out->dataStart, out->dataSize, frame, &out->table, &skip);
            out->dataStart += skip;
            out->dataSize -= skip;
        }
    }
    if (!ok)
        return false;
    const WAVEFORMATEX& s = out->source.format;
    const std::uint16_t bits = s.wBitsPerSample != 0 ? s.wBitsPerSample : 16;
    out->wanted = MakePcmFormat(s.nChannels, s.nSamplesPerSec, bits);
    return true;
}

std::uint64_t MpegFrameTable::OffsetAt(std::uint32_t ms) const {
    if (points.empty())
        return 0;
    const std::uint64_t sample = std::uint64_t{rate} * ms / 1000;
    // The last point at or before the sample, and the next one above it.
    std::size_t i = 0;
    while (i + 1 < points.size() && points[i + 1].sample <= sample)
        ++i;
    std::size_t j = i + 1;
    while (j < points.size() && points[j].sample <= points[i].sample)
        ++j;
    if (j >= points.size() || points[j].offset < points[i].offset)
        return points[i].offset;
    const Point& a = points[i];
    const Point& b = points[j];
    const double part = static_cast<double>(sample - a.sample) / static_cast<double>(b.sample - a.sample);
    return a.offset + static_cast<std::uint64_t>(part * static_cast<double>(b.offset - a.offset));
}

class CRiffSoundStream {
public:
    ~CRiffSoundStream() {
        if (file != nullptr)
            callbacks.Close(file);
        std::free(buffers);
    }

    FileIoCallbacks callbacks{};
    void* file = nullptr;
    CAcmConverter converter;
    std::uint8_t* buffers = nullptr; // source chunk, then the output buffer
    std::uint32_t sourceChunkSize = 0;
    std::uint32_t outputSize = 0;
    std::uint32_t leftoverPosition = 0;
    std::uint32_t leftoverCount = 0;
    std::uint64_t dataStart = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t consumed = 0;
    MpegFrameTable table;

    std::uint8_t* Output() { return buffers + sourceChunkSize; }

    bool Position(std::uint64_t sourceOffset) {
        const std::uint64_t at = dataStart + sourceOffset;
        if (at > static_cast<std::uint64_t>(INT64_MAX) ||
            !callbacks.Seek(file, static_cast<std::int64_t>(at), nullptr, os::kFileBegin))
            return false;
        consumed = sourceOffset;
        leftoverPosition = leftoverCount = 0;
        return true;
    }
};

std::uint32_t RiffProbe(const char16_t*, const std::uint8_t* head, std::uint64_t headBytes) {
    if (head == nullptr || headBytes < 64)
        return 0;
    return std::memcmp(head, "RIFF", 4) == 0 || IsMpeg1Sync(head) ? 1 : 0;
}

void* RiffOpen(const void* source, const FileIoCallbacks* callbacks, WAVEFORMATEX* format, std::uint32_t* lengthMs) {
    std::unique_ptr<CRiffSoundStream> s(new (std::nothrow) CRiffSoundStream);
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

    RiffHeaderInfo header;
    WAVEFORMATEX suggested{};
    if (!ReadRiffHeader(s->callbacks, s->file, &header) ||
        !platform::audio::SuggestPcmFormat(header.source.format, &suggested) ||
        !s->converter.Open(header.source, WaveFormatWithExtra::From(suggested)))
        return nullptr;

    s->outputSize = suggested.nAvgBytesPerSec;
    if (s->outputSize == 0 || !s->converter.GetSourceSize(&s->sourceChunkSize, s->outputSize) ||
        s->sourceChunkSize == 0)
        return nullptr;
    s->buffers = static_cast<std::uint8_t*>(std::calloc(std::uint64_t{s->sourceChunkSize} + s->outputSize, 1));
    if (s->buffers == nullptr)
        return nullptr;
    s->dataStart = header.dataStart;
    s->dataSize = header.dataSize;
    s->table = std::move(header.table);

    // A variable rate makes the first frame's bit rate no measure of the
    // length: the frame table tells it where there is one.
    std::uint64_t length = s->table.LengthMs();
    if (!s->table.Has()) {
        std::uint32_t outputBytes = 0;
        if (!s->converter.GetDestinationSize(
                &outputBytes, static_cast<std::uint32_t>(std::min<std::uint64_t>(s->dataSize, 0xFFFFFFFFu))))
            return nullptr;
        length = std::uint64_t{outputBytes} * 1000 / s->outputSize;
    }

    std::uint32_t start = 0;
    if (!s->converter.Reset() || !s->converter.GetSourceSize(&start, 0) || !s->Position(start))
        return nullptr;
    if (format != nullptr)
        *format = suggested;
    if (lengthMs != nullptr)
        *lengthMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 0xFFFFFFFFu));
    return s.release();
}

std::uint32_t RiffRead(void* handle, void* buffer, std::uint64_t bytes, std::uint64_t* done) {
    auto* s = static_cast<CRiffSoundStream*>(handle);
    if (done != nullptr)
        *done = 0;
    if (s == nullptr || (buffer == nullptr && bytes != 0))
        return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint64_t handed = 0;
    bool ok = true;
    for (;;) {
        if (s->leftoverCount != 0) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(s->leftoverCount, bytes - handed));
            std::memcpy(out + handed, s->Output() + s->leftoverPosition, n);
            s->leftoverPosition += n;
            s->leftoverCount -= n;
            handed += n;
        }
        if (handed == bytes)
            break;
        std::uint32_t sourceLength = 0;
        if (s->consumed < s->dataSize) {
            // Never past the data: what follows it is not audio.
            const auto want =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(s->sourceChunkSize, s->dataSize - s->consumed));
            if (!s->callbacks.Transfer(s->file, s->buffers, want, &sourceLength, nullptr) || sourceLength == 0) {
                // A truncated or unreadable file ends the data here.
                s->consumed = s->dataSize;
                continue;
            }
            sourceLength = std::min(sourceLength, want);
            s->consumed += sourceLength;
        }
        // With no source left this hands out what the converter still holds.
        std::uint32_t made = s->outputSize;
        if (!s->converter.Convert(s->buffers, s->Output(), &sourceLength, &made)) {
            ok = false;
            break;
        }
        if (made == 0 && s->consumed >= s->dataSize)
            break;
        s->leftoverPosition = 0;
        s->leftoverCount = made;
    }
    if (done != nullptr)
        *done = handed;
    return ok && (handed == bytes || handed != 0) ? 1 : 0;
}

std::uint32_t RiffSeek(void* handle, std::uint32_t ms) {
    auto* s = static_cast<CRiffSoundStream*>(handle);
    if (s == nullptr || !s->converter.Reset())
        return 0;
    if (s->table.Has())
        return s->Position(std::min(s->table.OffsetAt(ms), s->dataSize)) ? 1 : 0;
    const std::uint64_t outputBytes = std::uint64_t{s->outputSize} * ms / 1000;
    std::uint32_t sourceOffset = 0;
    if (!s->converter.GetSourceSize(&sourceOffset,
                                    static_cast<std::uint32_t>(std::min<std::uint64_t>(outputBytes, 0xFFFFFFFFu))))
        return 0;
    return s->Position(sourceOffset) ? 1 : 0;
}

std::uint32_t RiffClose(void* handle) {
    delete static_cast<CRiffSoundStream*>(handle);
    return 1;
}
