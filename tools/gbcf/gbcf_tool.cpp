/*
 * Converts pictures to GBCF and back to PNG or BMP, as one command that returns an exit code and a
 * message. RunGbcfTool checks the arguments before it touches a file, loads the input with
 * CImageFile, lets CanonicalPicture turn palette, bit-field and alpha-less layouts into plain
 * pixels, and hands the resulting bitmap to one of three writers. When the loaded bitmap is
 * already fit, no conversion is made and it is written directly. Converted pixels belong to
 * CToolPicture objects, which must outlive the write, since the writer gets only a handle.
 */
#include "tools/gbcf/gbcf_tool.h"

#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "image/file/bmp_file.h"
#include "image/file/gbcf_file.h"
#include "image/file/image_failure.h"
#include "image/file/image_file.h"
#include "image/file/png_file.h"
#include "platform/os/file.h"

namespace gdi = platform::gdi;

namespace {

constexpr const char* kUsage = "usage: gbcf encode INPUT OUTPUT.gbc [FORMAT-HEX]\n"
                               "       gbcf decode INPUT OUTPUT.png|OUTPUT.bmp\n";

// Only s is lowered, so tail must be given in lower case: "A.PNG" ends with ".png". The cast to
// unsigned char is needed because tolower is undefined for negative values, which bytes of a
// non-ASCII path can be.
bool EndsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    if (s.size() < t.size())
        return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - t.size() + i])) != t[i])
            return false;
    return true;
}

// Reads from the last byte down, so the first ends up lowest: 28 00 00 00 gives 40. at + bytes
// must not pass the end of v, and bytes is at most 4.
std::uint32_t Le(const std::vector<std::uint8_t>& v, std::size_t at, int bytes) {
    std::uint32_t x = 0;
    for (int i = bytes - 1; i >= 0; --i)
        x = (x << 8) | v[at + static_cast<std::size_t>(i)];
    return x;
}

// A DIB section the writers take, owned here.
class CToolPicture {
public:
    CToolPicture() = default;
    CToolPicture(const CToolPicture&) = delete;
    CToolPicture& operator=(const CToolPicture&) = delete;
    // Frees section and info together. Copying is deleted because two owners would free the same
    // section twice.
    ~CToolPicture() { FreeDib(m_section, m_info); }

    // Call it on an empty picture, since the members are overwritten. If the section cannot be
    // made, the info already stored is left to the destructor.
    bool Make(std::int32_t width, std::int32_t height, std::uint32_t bits) {
        if (!CreateBitmapInfo(&m_info, &m_stride, nullptr, width, height, bits))
            return false;
        void* pixels = nullptr;
        m_section =
            CreateDibSectionFrom(&pixels, m_info, bits == 8 ? gdi::DIB_PAL_COLORS : gdi::DIB_RGB_COLORS, nullptr);
        m_pixels = static_cast<std::uint8_t*>(pixels);
        return m_section != nullptr && m_pixels != nullptr;
    }
    // Takes a section (with its info) made elsewhere.
    void Adopt(HBITMAP section, BITMAPINFO* info, std::uint8_t* pixels, std::uint64_t stride) {
        // Ownership passes to this object, so the caller must not free the pair afterwards. What
        // was held before is overwritten and not freed, so the picture has to be empty.
        m_section = section;
        m_info = info;
        m_pixels = pixels;
        m_stride = stride;
    }

    // Null means that nothing was converted; RunGbcfTool chooses between this and the loaded
    // bitmap by it.
    HBITMAP m_section = nullptr;
    BITMAPINFO* m_info = nullptr;
    std::uint8_t* m_pixels = nullptr;
    std::uint64_t m_stride = 0;
};

// Palette pictures in their colours: 24 bits, or 8 bits of grey when every
// pixel's colour is the grey of its own index (masks, the engine's planes).
bool PaletteColours(HBITMAP bitmap, const BITMAP& bm, CToolPicture& out) {
    // False with out left empty tells the caller to keep the loaded bitmap when it has 8 bits;
    // below 8 bits there is no grey case, and false means failure.
    BITMAPINFO* info = nullptr;
    HBITMAP section = nullptr;
    std::uint64_t stride = 0;
    auto* rgb =
        static_cast<std::uint8_t*>(GetDibBits(bitmap, &info, &section, &stride, nullptr, DibBitsFlag::PaletteToRgb));
    if (rgb == nullptr) {
        FreeDib(section, info);
        return false;
    }
    if (bm.bmBitsPixel == 8) {
        const auto* indices = static_cast<const std::uint8_t*>(bm.bmBits);
        const std::uint64_t indexStride = DibStride(static_cast<std::uint32_t>(bm.bmWidth), 8);
        bool grey = true;
        // grey stands in both loop conditions, so the search ends at the first pixel that differs.
        for (std::int32_t y = 0; grey && y < bm.bmHeight; ++y)
            for (std::int32_t x = 0; grey && x < bm.bmWidth; ++x) {
                const std::uint8_t i =
                    indices[static_cast<std::uint64_t>(y) * indexStride + static_cast<std::uint64_t>(x)];
                const std::uint8_t* p =
                    rgb + static_cast<std::uint64_t>(y) * stride + static_cast<std::uint64_t>(x) * 3;
                // Equal channels are not enough: index 200 must show as 200, 200, 200. An inverted
                // grey palette fails this and is written as 24 bits, because its indices are not
                // its brightness.
                grey = p[0] == i && p[1] == i && p[2] == i;
            }
        if (grey) {
            // The indices already are the grey values, so the 24-bit copy is dropped and the 8-bit
            // bitmap stays in use.
            FreeDib(section, info);
            return false;
        }
    }
    out.Adopt(section, info, rgb, stride);
    return true;
}

// A channel of a bit-field pixel scaled to 8 bits, so that a full channel is
// 255 whatever its width (other readers show it so; shifting gave 4-bit 15 as
// 240 and 1-bit 1 as 128).
std::uint8_t ScaledChannel(std::uint32_t pixel, std::uint32_t mask) {
    // An absent channel reads as 0. Without this exit, full would be 0 and the division below
    // would fail.
    if (mask == 0)
        return 0;
    const std::uint64_t v = (pixel & mask) >> std::countr_zero(mask);
    // The largest value the mask can hold, 31 for five bits. 64 bits are needed because a mask of
    // 32 bits would overflow both this shift and the product below.
    const std::uint64_t full = (std::uint64_t{1} << std::popcount(mask)) - 1;
    // Adding half the divisor rounds to nearest: 16 of 31 gives (4080 + 15) / 31 = 132, and 31 of
    // 31 gives 255.
    return static_cast<std::uint8_t>((v * 255 + full / 2) / full);
}

// Bit-field pixels through their masks (red, green, blue, alpha): 32 bits
// when there is an alpha mask, else 24.
bool BitFieldColours(const std::uint32_t (&masks)[4], const BITMAP& bm, CToolPicture& out) {
    const std::uint32_t bits = masks[3] != 0 ? 32 : 24;
    if (!out.Make(bm.bmWidth, bm.bmHeight, bits))
        return false;
    const int bytes = bm.bmBitsPixel / 8;
    const auto* source = static_cast<const std::uint8_t*>(bm.bmBits);
    const std::uint64_t sourceStride = DibStride(static_cast<std::uint32_t>(bm.bmWidth), bm.bmBitsPixel);
    for (std::int32_t y = 0; y < bm.bmHeight; ++y)
        for (std::int32_t x = 0; x < bm.bmWidth; ++x) {
            std::uint32_t pixel = 0;
            const std::uint8_t* s = source + static_cast<std::uint64_t>(y) * sourceStride +
                                    static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(bytes);
            // The bytes are joined from the last to the first, as the pixel is stored low byte
            // first; this serves 2-byte and 4-byte pixels alike.
            for (int i = bytes - 1; i >= 0; --i)
                pixel = (pixel << 8) | s[i];
            std::uint8_t* d = out.m_pixels + static_cast<std::uint64_t>(y) * out.m_stride +
                              static_cast<std::uint64_t>(x) * (bits / 8);
            // DIB pixels lie blue, green, red, while the masks come red first, hence the reversed
            // indices.
            d[0] = ScaledChannel(pixel, masks[2]);
            d[1] = ScaledChannel(pixel, masks[1]);
            d[2] = ScaledChannel(pixel, masks[0]);
            if (bits == 32)
                d[3] = ScaledChannel(pixel, masks[3]);
        }
    return true;
}

// 32 bits without masks whose fourth bytes are all 0 carry no alpha (the
// common writers leave that byte 0), else the picture would come out wholly
// transparent.
bool AlphaAllZero(const BITMAP& bm) {
    // One non-zero fourth byte anywhere is enough to treat the channel as real alpha and keep the
    // picture as loaded.
    const auto* source = static_cast<const std::uint8_t*>(bm.bmBits);
    const std::uint64_t stride = DibStride(static_cast<std::uint32_t>(bm.bmWidth), 32);
    for (std::int32_t y = 0; y < bm.bmHeight; ++y)
        for (std::int32_t x = 0; x < bm.bmWidth; ++x)
            if (source[static_cast<std::uint64_t>(y) * stride + static_cast<std::uint64_t>(x) * 4 + 3] != 0)
                return false;
    return true;
}

bool OpaqueColours(const BITMAP& bm, CToolPicture& out) {
    if (!out.Make(bm.bmWidth, bm.bmHeight, 24))
        return false;
    // Each side needs its own stride, as DIB rows are padded to 4 bytes: five pixels take 20 bytes
    // at 32 bits and 16 at 24.
    const auto* source = static_cast<const std::uint8_t*>(bm.bmBits);
    const std::uint64_t stride = DibStride(static_cast<std::uint32_t>(bm.bmWidth), 32);
    for (std::int32_t y = 0; y < bm.bmHeight; ++y)
        for (std::int32_t x = 0; x < bm.bmWidth; ++x) {
            const std::uint8_t* s = source + static_cast<std::uint64_t>(y) * stride + static_cast<std::uint64_t>(x) * 4;
            std::uint8_t* d =
                out.m_pixels + static_cast<std::uint64_t>(y) * out.m_stride + static_cast<std::uint64_t>(x) * 3;
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    return true;
}

// A format word that gives the picture colour and an alpha lane.
bool AddsAlphaLane(std::uint32_t format) {
    // The low four bits choose the type and the next four must not be zero. 0xA015 has type 5 and
    // 1 above it, so it passes; the default 0xA000 has type 0 and does not.
    const std::uint32_t type = format & 0xF;
    const bool colour = type == 5 || type == 6 || type == 9 || type == 10 || type == 13 || type == 14;
    return colour && (format & 0xF0) != 0;
}

// An opaque picture as 32 bits with alpha 255: the writer's own conversion
// leaves the new alpha bytes 0, and the picture would come out wholly
// transparent.
bool OpaqueWithAlpha(HBITMAP picture, CToolPicture& out) {
    BITMAP bm{};
    if (gdi::GetObjectW(picture, sizeof bm, &bm) == 0)
        return false;
    BITMAPINFO* info = nullptr;
    std::uint64_t stride = 0;
    if (!CreateBitmapInfo(&info, &stride, nullptr, bm.bmWidth, bm.bmHeight, 32))
        return false;
    void* pixels = nullptr;
    // The picture is passed as the source, so its colours arrive with the new section and only the
    // alpha bytes remain to be set.
    HBITMAP section = CreateDibSectionFrom(&pixels, info, gdi::DIB_RGB_COLORS, picture);
    if (section == nullptr || pixels == nullptr) {
        FreeDib(section, info);
        return false;
    }
    out.Adopt(section, info, static_cast<std::uint8_t*>(pixels), stride);
    // A bitmap may state its height as negative to mark the row order; the loop needs the plain
    // number of rows.
    const std::int32_t rows = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
    for (std::int32_t y = 0; y < rows; ++y)
        for (std::int32_t x = 0; x < bm.bmWidth; ++x)
            out.m_pixels[static_cast<std::uint64_t>(y) * stride + static_cast<std::uint64_t>(x) * 4 + 3] = 0xFF;
    return true;
}

// The picture as an independent reader shows it. converted stays empty when
// the loaded bitmap already is that picture.
bool CanonicalPicture(const std::vector<std::uint8_t>& file, HBITMAP bitmap, CToolPicture& converted,
                      std::string& message) {
    BITMAP bm{};
    if (gdi::GetObjectW(bitmap, sizeof bm, &bm) == 0 || bm.bmBits == nullptr) {
        message = "the decoded picture has no pixels";
        return false;
    }
    bool ok = true;
    const bool bmp = ProbeBmp(file.data(), file.size());
    // The order of the cases matters: palettes come first, then masks stated by the file, and only
    // then the guesses for 32 and 16 bits without masks.
    if (bm.bmBitsPixel <= 8) {
        if (!PaletteColours(bitmap, bm, converted) && converted.m_section == nullptr && bm.bmBitsPixel < 8)
            ok = false;
    } else if (bmp && Le(file, 30, 4) == gdi::BI_BITFIELDS) {
        // The masks start at 54, after the 14-byte file header and 40 bytes of info header. The
        // fourth, at 66, is an alpha mask only if the header is at least 56 bytes long; after a
        // shorter one those bytes are something else, so alpha counts as absent.
        const std::uint32_t headerSize = Le(file, 14, 4);
        const std::uint32_t masks[4] = {Le(file, 54, 4), Le(file, 58, 4), Le(file, 62, 4),
                                        headerSize >= 56 && file.size() >= 70 ? Le(file, 66, 4) : 0};
        ok = BitFieldColours(masks, bm, converted);
    } else if (bmp && bm.bmBitsPixel == 32 && AlphaAllZero(bm)) {
        ok = OpaqueColours(bm, converted);
    } else if (bm.bmBitsPixel == 16) {
        // 5-5-5 without masks; the GBCF writer takes no 16-bit layout.
        const std::uint32_t masks[4] = {0x7C00, 0x03E0, 0x001F, 0};
        ok = BitFieldColours(masks, bm, converted);
    }
    if (!ok)
        message = "the picture's colours cannot be converted";
    return ok;
}

// ok tells a file that cannot be opened from an empty one, since both give an empty vector.
std::vector<std::uint8_t> ReadFile(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    if (!ok)
        return {};
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes exactly four digits, leading zeros included: 0x400 becomes "0400". Higher bits would be
// lost, but the caller has already limited the word to 0xFFFF.
std::string Hex(std::uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(v >> shift) & 0xF];
    return out;
}

} // namespace

// Returns 0 on success, 1 when the work itself fails and 2 with the usage text for wrong
// arguments. message is empty after success.
int RunGbcfTool(const std::vector<std::string>& args, std::string& message) {
    message.clear();
    if (args.size() < 3 || args.size() > 4 || (args[0] != "encode" && args[0] != "decode") ||
        (args[0] == "decode" && args.size() != 3)) {
        message = kUsage;
        return 2;
    }
    const std::string& mode = args[0];
    const std::string& input = args[1];
    const std::string& output = args[2];
    std::uint32_t format = 0xA000;
    if (mode == "encode" && args.size() == 4) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(args[3].c_str(), &end, 16);
        // Refuses text without a hex digit, text with anything after the number, such as "A0G0",
        // and values wider than 16 bits.
        if (end == args[3].c_str() || *end != 0 || value > 0xFFFF) {
            message = kUsage;
            return 2;
        }
        format = static_cast<std::uint32_t>(value);
        // The method is the top six bits: 0xA015 & 0xFC00 is 0xA000. The lower bits are not
        // checked here.
        if (!IsListedGbcfMethod(format & 0xFC00)) {
            message = "gbcf: format word 0x" + Hex(format) + ": method 0x" + Hex(format & 0xFC00) +
                      " is not a GBCF method (0400, 0800, 1000, 8000-d000)";
            return 1;
        }
    }
    // Checked before the input is read; it also lets the last branch below take whatever is not
    // .png as .bmp.
    if (mode == "decode" && !EndsWith(output, ".png") && !EndsWith(output, ".bmp")) {
        message = kUsage;
        return 2;
    }
    bool readable = false;
    const std::vector<std::uint8_t> bytes = ReadFile(input, readable);
    if (!readable) {
        message = "gbcf: cannot read " + input;
        return 1;
    }
    // file owns the loaded bitmap, which may be the very one written, so it has to live until the
    // writer returns.
    CImageFile file;
    if (!file.LoadFromMemory(bytes.data(), bytes.size())) {
        message = "gbcf: " + input + ": " + LastImageFailure().text;
        return 1;
    }
    CToolPicture converted;
    if (!CanonicalPicture(bytes, file.GetBitmap(), converted, message)) {
        message = "gbcf: " + input + ": " + message;
        return 1;
    }
    HBITMAP picture = converted.m_section != nullptr ? converted.m_section : file.GetBitmap();
    CToolPicture withAlpha;
    BITMAP bm{};
    // A 32-bit picture brings its own alpha and is left alone. Other depths get an opaque lane
    // first when the format word asks for one.
    if (mode == "encode" && AddsAlphaLane(format) && gdi::GetObjectW(picture, sizeof bm, &bm) != 0 &&
        bm.bmBitsPixel != 32) {
        if (!OpaqueWithAlpha(picture, withAlpha)) {
            message = "gbcf: " + input + ": the picture's colours cannot be converted";
            return 1;
        }
        picture = withAlpha.m_section;
    }
    const std::u16string out = platform::os::FromSystemPath(output);
    bool ok = false;
    if (mode == "encode")
        ok = WriteGbcfWithFormat(out.c_str(), picture, format, nullptr, 0);
    else if (EndsWith(output, ".png"))
        ok = WritePng(out.c_str(), picture, nullptr, 0);
    else
        ok = WriteBmp(out.c_str(), picture);
    if (!ok) {
        message = "gbcf: writing " + output + " failed";
        return 1;
    }
    return 0;
}
