// The cursor file reader: icon directories with bitmap entries and RIFF
// animations.

#include "platform/window/cursor_file.h"

#include <cstring>
#include <new>

namespace platform::window {
namespace {

// A view of bytes it does not own, which must outlive it. Numbers are put together from
// little-endian bytes, so neither alignment nor the host's byte order matters. Only Has checks
// bounds: U16, U32 and At trust the caller to have asked first.
class CReader {
public:
    CReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    // Written as a subtraction because offset + count could wrap. With 100 bytes, offset 90 and
    // count 20, the test is 20 <= 10, which fails.
    bool Has(std::size_t offset, std::size_t count) const { return offset <= m_size && count <= m_size - offset; }
    std::uint16_t U16(std::size_t at) const { return static_cast<std::uint16_t>(m_data[at] | (m_data[at + 1] << 8)); }
    std::uint32_t U32(std::size_t at) const {
        return static_cast<std::uint32_t>(m_data[at]) | (static_cast<std::uint32_t>(m_data[at + 1]) << 8) |
               (static_cast<std::uint32_t>(m_data[at + 2]) << 16) | (static_cast<std::uint32_t>(m_data[at + 3]) << 24);
    }
    const std::uint8_t* At(std::size_t at) const { return m_data + at; }
    std::size_t Size() const { return m_size; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

constexpr std::size_t kDirectoryHeader = 6;
constexpr std::size_t kDirectoryEntry = 16;
constexpr std::size_t kInfoHeader = 40;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Bytes of one bitmap row, padded to 32 bits.
std::uint64_t RowBytes(std::uint64_t width, std::uint64_t bits) {
    // Five pixels at 24 bits are 120 bits, which round up to four 32-bit words, or 16 bytes.
    return ((width * bits + 31) / 32) * 4;
}

// The leftmost pixel sits in the highest bits of its byte. For x = 1 at 4 bits, bit is 4 and shift
// is 0, so the low half is taken. The depth must be 1, 2, 4 or 8, so that a pixel never spans two
// bytes.
std::uint32_t ReadBits(const std::uint8_t* row, std::uint32_t x, std::uint32_t bits) {
    const std::uint64_t bit = static_cast<std::uint64_t>(x) * bits;
    const std::uint8_t byte = row[bit / 8];
    const std::uint32_t shift = 8 - bits - static_cast<std::uint32_t>(bit % 8);
    return (byte >> shift) & ((1u << bits) - 1);
}

// One bitmap entry: the header, the palette, the colour rows and the mask.
bool DecodeBitmap(const CReader& r, std::size_t offset, std::size_t length, CursorImage* image,
                  CursorFileError* error) {
    // The fixed header fields read below all lie within these 40 bytes, so this one check covers
    // them.
    if (!r.Has(offset, length) || length < kInfoHeader) {
        *error = CursorFileError::Truncated;
        return false;
    }
    // Must come before the header is read: the signature's first four bytes would otherwise be
    // taken as a huge header size and reported as Truncated.
    if (length >= sizeof kPngSignature && std::memcmp(r.At(offset), kPngSignature, sizeof kPngSignature) == 0) {
        *error = CursorFileError::PngEntry;
        return false;
    }
    const std::uint32_t headerSize = r.U32(offset);
    // A header longer than 40 bytes is accepted; its extra fields are skipped, because the palette
    // is located by headerSize.
    if (headerSize < kInfoHeader || headerSize > length) {
        *error = headerSize < kInfoHeader ? CursorFileError::BadBitmap : CursorFileError::Truncated;
        return false;
    }
    const std::int32_t width = static_cast<std::int32_t>(r.U32(offset + 4));
    const std::int32_t doubledHeight = static_cast<std::int32_t>(r.U32(offset + 8));
    const std::uint16_t planes = r.U16(offset + 12);
    const std::uint16_t bits = r.U16(offset + 14);
    const std::uint32_t compression = r.U32(offset + 16);
    const std::uint32_t colorsUsed = r.U32(offset + 32);
    // The height counts the colour rows and the mask rows; bottom-up only.
    if (width <= 0 || doubledHeight <= 0 || doubledHeight % 2 != 0 ||
        static_cast<std::uint32_t>(width) > kMaxCursorSide ||
        static_cast<std::uint32_t>(doubledHeight / 2) > kMaxCursorSide) {
        *error = CursorFileError::BadSize;
        return false;
    }
    if (planes > 1 || compression != 0 ||
        (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
        *error = CursorFileError::BadBitmap;
        return false;
    }
    const std::uint32_t w = static_cast<std::uint32_t>(width);
    const std::uint32_t h = static_cast<std::uint32_t>(doubledHeight / 2);
    std::uint64_t paletteSize = 0;
    if (bits <= 8) {
        // A count of 0 stands for the full palette, 16 colours at 4 bits. Deeper formats keep
        // paletteSize at 0, so their colour rows start right after the header.
        paletteSize = colorsUsed != 0 ? colorsUsed : (1u << bits);
        if (paletteSize > (1u << bits)) {
            *error = CursorFileError::BadBitmap;
            return false;
        }
    }
    const std::uint64_t colourStride = RowBytes(w, bits);
    const std::uint64_t maskStride = RowBytes(w, 1);
    const std::uint64_t paletteAt = headerSize;
    const std::uint64_t colourAt = paletteAt + paletteSize * 4;
    const std::uint64_t maskAt = colourAt + colourStride * h;
    // A 32 x 32 entry at 4 bits has a 40-byte header and a 64-byte palette, so the colour rows
    // start at 104. Those take 16 * 32 bytes, the mask starts at 616 and the end is 744. The
    // comparison with length is what keeps the unchecked row reads below inside the entry.
    const std::uint64_t end = maskAt + maskStride * h;
    if (end > length) {
        *error = CursorFileError::Truncated;
        return false;
    }
    image->width = w;
    image->height = h;
    image->bitCount = bits;
    image->pixels.assign(static_cast<std::size_t>(w) * h, 0);
    const std::uint8_t* base = r.At(offset);
    bool anyAlpha = false;
    // Filled for 32-bit entries only: whether the mask counts is not known until every pixel's
    // alpha has been seen.
    std::vector<bool> masked(bits == 32 ? image->pixels.size() : 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        // The file stores the bottom row first and the image wants the top row first, so row 0
        // reads stored row h - 1. The mask is flipped the same way.
        const std::uint8_t* row = base + colourAt + colourStride * (h - 1 - y);
        const std::uint8_t* mask = base + maskAt + maskStride * (h - 1 - y);
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t argb = 0;
            bool transparent = ReadBits(mask, x, 1) != 0;
            if (bits <= 8) {
                const std::uint32_t index = ReadBits(row, x, bits);
                // A short palette leaves some indexes without a colour; with 10 colours at 4 bits,
                // 10 to 15 come out as opaque black instead of reading into the colour rows.
                if (index < paletteSize) {
                    const std::uint8_t* entry = base + paletteAt + index * 4;
                    argb = 0xFF000000u | (static_cast<std::uint32_t>(entry[2]) << 16) |
                           (static_cast<std::uint32_t>(entry[1]) << 8) | entry[0];
                } else {
                    argb = 0xFF000000u;
                }
            } else if (bits == 16) {
                const std::uint32_t v = row[x * 2] | (row[x * 2 + 1] << 8);
                // Five bits for each channel, with the top bit ignored. Repeating the high bits at
                // the low end stretches the range fully: 31 becomes 248 | 7 = 255, and 16 becomes
                // 128 | 4 = 132.
                const std::uint32_t r5 = (v >> 10) & 31, g5 = (v >> 5) & 31, b5 = v & 31;
                argb = 0xFF000000u | (((r5 << 3) | (r5 >> 2)) << 16) | (((g5 << 3) | (g5 >> 2)) << 8) |
                       ((b5 << 3) | (b5 >> 2));
            } else if (bits == 24) {
                const std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
                argb = 0xFF000000u | (static_cast<std::uint32_t>(p[2]) << 16) |
                       (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
            } else {
                const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
                argb = (static_cast<std::uint32_t>(p[3]) << 24) | (static_cast<std::uint32_t>(p[2]) << 16) |
                       (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
                // One non-zero alpha anywhere is enough to make the whole image use its own alpha.
                anyAlpha = anyAlpha || p[3] != 0;
            }
            // The mask makes pixels transparent; where it would invert the
            // screen the pixel's own colour is shown.
            if (bits == 32)
                masked[static_cast<std::size_t>(y) * w + x] = transparent;
            else if (transparent && (argb & 0xFFFFFFu) == 0)
                argb = 0;
            image->pixels[static_cast<std::size_t>(y) * w + x] = argb;
        }
    }
    // A 32-bit entry with an alpha channel ignores the mask; without one
    // (every alpha 0) the mask decides as for the other depths.
    if (bits == 32 && !anyAlpha) {
        for (std::size_t i = 0; i < image->pixels.size(); ++i) {
            const std::uint32_t rgb = image->pixels[i] & 0xFFFFFFu;
            // The colours are given full alpha here, since the zero alpha from the file would
            // leave the whole cursor invisible.
            image->pixels[i] = masked[i] && rgb == 0 ? 0 : (0xFF000000u | rgb);
        }
    }
    return true;
}

// Chooses one entry and decodes only that; if it fails, no other entry is tried. Offsets count
// from the start of the given reader, so the same code serves a whole file and a single frame
// inside an animation.
bool ReadDirectory(const CReader& r, CursorImage* image, CursorFileError* error) {
    if (!r.Has(0, kDirectoryHeader)) {
        *error = CursorFileError::Truncated;
        return false;
    }
    const std::uint16_t type = r.U16(2);
    const std::uint16_t count = r.U16(4);
    if (r.U16(0) != 0 || (type != 1 && type != 2)) {
        *error = CursorFileError::NotACursor;
        return false;
    }
    if (count == 0) {
        *error = CursorFileError::NotACursor;
        return false;
    }
    if (!r.Has(kDirectoryHeader, static_cast<std::size_t>(count) * kDirectoryEntry)) {
        *error = CursorFileError::Truncated;
        return false;
    }
    // The largest entry, then the deepest.
    std::size_t best = 0;
    std::uint64_t bestArea = 0;
    std::uint32_t bestBits = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kDirectoryHeader + i * kDirectoryEntry;
        // A side of 256 does not fit in the byte and is stored as 0. These sides only rank the
        // entries; the image takes its size from the bitmap header.
        const std::uint32_t w = r.At(at)[0] == 0 ? 256 : r.At(at)[0];
        const std::uint32_t h = r.At(at)[1] == 0 ? 256 : r.At(at)[1];
        const std::uint32_t length = r.U32(at + 8);
        const std::uint32_t offset = r.U32(at + 12);
        std::uint32_t bits = 0;
        // The depth is at bytes 14 and 15 of the bitmap header, hence the 16. An entry outside the
        // file ranks with depth 0 and is reported by DecodeBitmap only if it is chosen.
        if (r.Has(offset, length) && length >= 16)
            bits = r.U16(offset + 14);
        const std::uint64_t area = static_cast<std::uint64_t>(w) * h;
        // Strict comparisons keep the earlier of two equal entries. A 32 x 32 entry at 32 bits
        // beats one at 4 bits, but a 48 x 48 entry beats both at any depth.
        if (i == 0 || area > bestArea || (area == bestArea && bits > bestBits)) {
            best = i;
            bestArea = area;
            bestBits = bits;
        }
    }
    const std::size_t at = kDirectoryHeader + best * kDirectoryEntry;
    if (!DecodeBitmap(r, r.U32(at + 12), r.U32(at + 8), image, error))
        return false;
    // Only cursors carry a hotspot; in an icon's entry the same two fields hold planes and bit
    // count. It is tested against the decoded size, so it has to follow DecodeBitmap.
    if (type == 2) {
        image->hotspotX = r.U16(at + 4);
        image->hotspotY = r.U16(at + 6);
        if (static_cast<std::uint32_t>(image->hotspotX) >= image->width ||
            static_cast<std::uint32_t>(image->hotspotY) >= image->height) {
            *error = CursorFileError::BadSize;
            return false;
        }
    }
    return true;
}

// Does no bounds check: four bytes must be known to exist at that position.
bool FourCc(const CReader& r, std::size_t at, const char* code) {
    return std::memcmp(r.At(at), code, 4) == 0;
}

// Works in two stages. The chunk walk collects the header, the rates, the sequence and the
// positions of the icons, in whatever order they appear. The counts are then checked against each
// other before frames are decoded and steps built, as a step may name any frame. On failure the
// shape can be left partly filled, so the caller must discard it.
bool ReadAnimation(const CReader& r, CursorShape* shape, CursorFileError* error) {
    if (!r.Has(0, 12) || !FourCc(r, 0, "RIFF") || !FourCc(r, 8, "ACON")) {
        *error = r.Has(0, 12) ? CursorFileError::NotACursor : CursorFileError::Truncated;
        return false;
    }
    // The stored size leaves out the tag and the size field itself: a value of 100 means the data
    // ends at 108. Bytes after that are ignored.
    const std::uint64_t riffEnd = 8 + static_cast<std::uint64_t>(r.U32(4));
    if (riffEnd > r.Size()) {
        *error = CursorFileError::Truncated;
        return false;
    }
    bool haveHeader = false;
    std::uint32_t frameCount = 0, stepCount = 0, displayRate = 0, attributes = 0;
    std::vector<std::uint32_t> rates, sequence;
    std::vector<std::pair<std::size_t, std::size_t>> icons;
    const CReader riff(r.At(0), static_cast<std::size_t>(riffEnd));
    // A lambda cannot name itself, so it receives itself as the last argument. It goes one level
    // deep at most: inside the frame list only icon chunks are looked at.
    auto readChunks = [&](std::size_t from, std::size_t to, bool inFrames, auto& self) -> bool {
        std::size_t at = from;
        while (at + 8 <= to) {
            const std::uint32_t length = riff.U32(at + 4);
            const std::size_t body = at + 8;
            // The loop condition guarantees body <= to, so the subtraction cannot wrap, while body
            // + length might.
            if (length > to - body) {
                *error = CursorFileError::Truncated;
                return false;
            }
            if (inFrames) {
                if (FourCc(riff, at, "icon")) {
                    if (icons.size() >= kMaxCursorFrames) {
                        *error = CursorFileError::TooManyFrames;
                        return false;
                    }
                    // Only the position is kept; decoding waits until the header's counts have
                    // passed their checks.
                    icons.emplace_back(body, length);
                }
            } else if (FourCc(riff, at, "anih")) {
                // The last field used, the attributes, is at body + 32 and takes four bytes, hence
                // 36.
                if (length < 36) {
                    *error = CursorFileError::Truncated;
                    return false;
                }
                haveHeader = true;
                frameCount = riff.U32(body + 4);
                stepCount = riff.U32(body + 8);
                displayRate = riff.U32(body + 28);
                attributes = riff.U32(body + 32);
            } else if (FourCc(riff, at, "rate") || FourCc(riff, at, "seq ")) {
                std::vector<std::uint32_t>& list = FourCc(riff, at, "rate") ? rates : sequence;
                if (length / 4 > kMaxCursorFrames) {
                    *error = CursorFileError::TooManyFrames;
                    return false;
                }
                // A repeated chunk replaces the earlier list instead of extending it.
                list.clear();
                for (std::size_t i = 0; i + 4 <= length; i += 4)
                    list.push_back(riff.U32(body + i));
            } else if (FourCc(riff, at, "LIST") && length >= 4 && FourCc(riff, body, "fram")) {
                if (!self(body + 4, body + length, true, self))
                    return false;
            }
            // Chunks are padded to an even size.
            const std::size_t next = body + length + (length & 1);
            // Guards against the sum wrapping where size_t has 32 bits, which would send the walk
            // backwards for ever.
            if (next <= at)
                break;
            at = next;
        }
        return true;
    };
    if (!readChunks(12, riff.Size(), false, readChunks))
        return false;
    if (!haveHeader) {
        *error = CursorFileError::NotACursor;
        return false;
    }
    // Bit 1: the frames are icon or cursor files (raw frames are not read).
    if ((attributes & 1) == 0) {
        *error = CursorFileError::BadBitmap;
        return false;
    }
    // Comes before the resizes below, so a count from the file cannot ask for an arbitrary amount
    // of memory.
    if (frameCount > kMaxCursorFrames || stepCount > kMaxCursorFrames) {
        *error = CursorFileError::TooManyFrames;
        return false;
    }
    // More icons than the header announces are accepted, and the extra ones are never decoded.
    if (frameCount == 0 || icons.size() < frameCount) {
        *error = icons.size() < frameCount ? CursorFileError::Truncated : CursorFileError::NotACursor;
        return false;
    }
    // With no step count each frame is shown once.
    if (stepCount == 0)
        stepCount = frameCount;
    // Both lists are optional, but one that is present must cover every step; surplus values are
    // ignored.
    if ((!sequence.empty() && sequence.size() < stepCount) || (!rates.empty() && rates.size() < stepCount)) {
        *error = CursorFileError::Truncated;
        return false;
    }
    shape->frames.resize(frameCount);
    std::uint64_t pixels = 0;
    for (std::uint32_t i = 0; i < frameCount; ++i) {
        const CReader frame(riff.At(icons[i].first), icons[i].second);
        if (!ReadDirectory(frame, &shape->frames[i], error))
            return false;
        pixels += shape->frames[i].pixels.size();
        // Limits the total over all frames, not just each one. The test follows each decode, so at
        // most one frame is decoded beyond the limit.
        if (pixels > kMaxCursorPixels) {
            *error = CursorFileError::TooLarge;
            return false;
        }
    }
    shape->steps.resize(stepCount);
    shape->cycleMilliseconds = 0;
    for (std::uint32_t i = 0; i < stepCount; ++i) {
        // Without a sequence, step i shows frame i, so more steps than frames fails the check
        // below.
        const std::uint32_t frame = sequence.empty() ? i : sequence[i];
        if (frame >= frameCount) {
            *error = CursorFileError::BadSize;
            return false;
        }
        // Rates are in sixtieths of a second; a rate of 0 still shows the
        // frame for one.
        std::uint64_t jiffies = rates.empty() ? displayRate : rates[i];
        if (jiffies == 0)
            jiffies = 1;
        // A rate of 5 gives 5000 / 60 = 83 ms, the fraction dropped, and the smallest rate, 1,
        // gives 16 ms. The product is taken in 64 bits and held to the 32-bit maximum, so a huge
        // rate cannot wrap to a short time.
        shape->steps[i] = CursorStep{
            frame, static_cast<std::uint32_t>(jiffies * 1000 / 60 > 0xFFFFFFFFu ? 0xFFFFFFFFu : jiffies * 1000 / 60)};
        shape->cycleMilliseconds += shape->steps[i].milliseconds;
    }
    return true;
}

} // namespace

// Tells the two formats apart by the first four bytes and builds the result in a local shape. It
// is moved to the caller only at the end, so a failed read leaves *out as it was. The error
// pointer may be null.
bool ReadCursorFile(const std::uint8_t* data, std::size_t size, CursorShape* out, CursorFileError* error) {
    CursorFileError ignored = CursorFileError::None;
    CursorFileError* why = error != nullptr ? error : &ignored;
    *why = CursorFileError::None;
    if (out == nullptr || (data == nullptr && size != 0)) {
        *why = CursorFileError::NotACursor;
        return false;
    }
    const CReader r(data, size);
    CursorShape shape;
    try {
        if (r.Has(0, 4) && std::memcmp(data, "RIFF", 4) == 0) {
            if (!ReadAnimation(r, &shape, why))
                return false;
        } else {
            // A still cursor gets one frame and no steps, for which CursorFrameAt returns frame 0.
            shape.frames.resize(1);
            if (!ReadDirectory(r, &shape.frames[0], why))
                return false;
        }
    } catch (const std::bad_alloc&) {
        *why = CursorFileError::TooLarge;
        return false;
    }
    *out = std::move(shape);
    return true;
}

// Maps a time since the animation began to an index into frames, repeating for ever.
std::uint32_t CursorFrameAt(const CursorShape& shape, std::uint64_t elapsedMilliseconds) {
    if (shape.steps.empty() || shape.cycleMilliseconds == 0)
        return 0;
    std::uint64_t t = elapsedMilliseconds % shape.cycleMilliseconds;
    // With steps of 100 and 83 ms the cycle is 183. An elapsed time of 300 leaves 117; the first
    // step takes off 100, and the remaining 17 falls within the second.
    for (const CursorStep& step : shape.steps) {
        if (t < step.milliseconds)
            return step.frame;
        t -= step.milliseconds;
    }
    // Reached only if the cycle is longer than the steps together; ReadAnimation sums the same
    // values, so its shapes return inside the loop.
    return shape.steps.back().frame;
}

} // namespace platform::window
