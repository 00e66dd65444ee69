/*
 * Reads BMP files into DIB sections and writes bitmaps back as BMP. Decoding runs in a fixed
 * order: the signature probe guarantees 54 bytes, the info header is parsed from little-endian
 * bytes, CheckBmp tests the numbers against the file size and fills the colour table or masks, and
 * after that the section is created and the pixels are copied in. A failed decode leaves its
 * reason through SetImageFailure. The caller owns the returned section.
 */
#include "image/file/bmp_file.h"

#include <cstring>
#include <new>
#include <string>

#include "image/file/image_failure.h"
#include "image/file/write_stream.h"

namespace gdi = platform::gdi;

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
    // Each byte is widened to unsigned 32 bits before its shift; as a plain int, a top byte of
    // 0x80 or more would be shifted into the sign bit.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void ParseInfoHeader(gdi::BITMAPINFOHEADER& h, const std::uint8_t* p) {
    h.biSize = Le32(p);
    h.biWidth = static_cast<std::int32_t>(Le32(p + 4));
    h.biHeight = static_cast<std::int32_t>(Le32(p + 8));
    h.biPlanes = Le16(p + 12);
    h.biBitCount = Le16(p + 14);
    h.biCompression = Le32(p + 16);
    h.biSizeImage = Le32(p + 20);
    h.biXPelsPerMeter = static_cast<std::int32_t>(Le32(p + 24));
    h.biYPelsPerMeter = static_cast<std::int32_t>(Le32(p + 28));
    h.biClrUsed = Le32(p + 32);
    h.biClrImportant = Le32(p + 36);
}

void SerializeInfoHeader(std::uint8_t* p, const gdi::BITMAPINFOHEADER& h) {
    // The size is 40 whatever h.biSize says, because WriteBmp reserves 40 bytes for this header
    // and writes the colour entries after it.
    Put32(p, 40);
    Put32(p + 4, static_cast<std::uint32_t>(h.biWidth));
    Put32(p + 8, static_cast<std::uint32_t>(h.biHeight));
    Put16(p + 12, h.biPlanes);
    Put16(p + 14, h.biBitCount);
    Put32(p + 16, h.biCompression);
    Put32(p + 20, h.biSizeImage);
    Put32(p + 24, static_cast<std::uint32_t>(h.biXPelsPerMeter));
    Put32(p + 28, static_cast<std::uint32_t>(h.biYPelsPerMeter));
    Put32(p + 32, h.biClrUsed);
    Put32(p + 36, h.biClrImportant);
}

} // namespace

bool ProbeBmp(const std::uint8_t* data, std::uint64_t size) {
    // 54 is the 14-byte file header plus a 40-byte info header, so after a true result the pixel
    // offset at byte 10 and the header fields at 14 to 53 can be read without another length
    // check.
    return data != nullptr && size >= 54 && data[0] == 'B' && data[1] == 'M';
}

bool ReadBmpHeader(gdi::BITMAPINFOHEADER* header, const std::uint8_t* data, std::uint64_t size) {
    if (!ProbeBmp(data, size))
        return false;
    // The fields are handed out as the file has them; the checks of CheckBmp run while decoding. A
    // null header makes this a plain probe.
    if (header)
        ParseInfoHeader(*header, data + 14);
    return true;
}

namespace {

bool RefuseBmp(ImageFailure code, std::string text = {}) {
    SetImageFailure(code, std::move(text));
    return false;
}

// The header's checks, each refusal with its reason; fills the colour table
// or the masks of info.
bool CheckBmp(BITMAPINFO& info, const std::uint8_t* data, std::uint64_t size, std::uint64_t offset) {
    gdi::BITMAPINFOHEADER& h = info.bmiHeader;
    const std::uint32_t depth = h.biBitCount;
    // The sum is done in 64 bits, as a size field near 0xFFFFFFFF plus 14 would wrap in 32 bits
    // and pass.
    if (h.biSize < 40 || 14 + std::uint64_t{h.biSize} > size)
        return RefuseBmp(ImageFailure::Damaged, "the BMP header size " + std::to_string(h.biSize) + " is wrong");
    // Must come before size - offset is computed below, since that unsigned difference would wrap.
    if (offset > size)
        return RefuseBmp(ImageFailure::Truncated, "the BMP pixel offset lies past the end of the file");
    if (h.biHeight < 0)
        return RefuseBmp(ImageFailure::UnsupportedLayout, "top-down BMPs (a negative height) are not read");
    if (h.biWidth <= 0 || h.biHeight == 0)
        return RefuseBmp(ImageFailure::Damaged, "the BMP header gives a width or height of 0 or less");
    if (h.biPlanes != 1)
        return RefuseBmp(ImageFailure::Damaged,
                         "the BMP header gives " + std::to_string(h.biPlanes) + " planes where a BMP has 1");
    if (h.biWidth > gdi::kMaxDibDimension || h.biHeight > gdi::kMaxDibDimension)
        return RefuseBmp(ImageFailure::TooLarge);
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32)
        return RefuseBmp(ImageFailure::UnsupportedDepth,
                         std::to_string(depth) + " bits per pixel is not a BMP depth this engine reads");
    const bool bitFields = h.biCompression == gdi::BI_BITFIELDS && (depth == 16 || depth == 32);
    if (h.biCompression != gdi::BI_RGB && !bitFields)
        return RefuseBmp(ImageFailure::UnsupportedLayout,
                         "compressed BMP pixels (compression " + std::to_string(h.biCompression) + ") are not read");
    if (depth <= 8) {
        // A count of 0 stands for the full table, 16 entries or 64 bytes at 4 bits per pixel. The
        // cap below limits the copy into bmiColors to 256 entries, at depth 8.
        const std::uint64_t entries = h.biClrUsed != 0 ? h.biClrUsed : (std::uint64_t{1} << depth);
        const std::uint64_t table = 14 + std::uint64_t{h.biSize};
        if (entries > (std::uint64_t{1} << depth))
            return RefuseBmp(ImageFailure::Damaged, "the BMP colour table has " + std::to_string(entries) +
                                                        " entries for " + std::to_string(depth) + " bits per pixel");
        if (table + entries * 4 > size)
            return RefuseBmp(ImageFailure::Truncated, "the BMP colour table runs past the end of the file");
        std::memcpy(info.bmiColors, data + table, static_cast<std::size_t>(entries * 4));
    } else if (bitFields) {
        // The three 32-bit masks follow the first 40 header bytes: 14 + 40 = 54, and 12 more bytes
        // end at 66.
        if (size < 66)
            return RefuseBmp(ImageFailure::Truncated, "the BMP bit masks run past the end of the file");
        std::memcpy(info.bmiColors, data + 54, 12);
    }
    // Every row the header promises must be there; only the last row's
    // padding may be missing. Checked before the pixels are made, so a
    // header alone costs nothing.
    const std::uint64_t stride = DibStride(static_cast<std::uint32_t>(h.biWidth), depth);
    // With 3 pixels of 24 bits the last row is 9 bytes while the padded stride is 12, so two rows
    // need 12 + 9 = 21 bytes.
    const std::uint64_t lastRow = (std::uint64_t{static_cast<std::uint32_t>(h.biWidth)} * depth + 7) / 8;
    const std::uint64_t needed = stride * (static_cast<std::uint64_t>(h.biHeight) - 1) + lastRow;
    if (size - offset < needed)
        return RefuseBmp(ImageFailure::Truncated, "the BMP holds " + std::to_string(size - offset) +
                                                      " bytes of pixels where its header promises " +
                                                      std::to_string(needed));
    return true;
}

} // namespace

HBITMAP DecodeBmp(const std::uint8_t* data, std::uint64_t size, void** bits) {
    if (bits)
        *bits = nullptr;
    if (!ProbeBmp(data, size)) {
        SetImageFailure(ImageFailure::UnknownFormat, "not a BMP file");
        return nullptr;
    }
    const std::uint64_t offset = Le32(data + 10);
    auto* info = new (std::nothrow) BITMAPINFO{};
    if (info == nullptr) {
        SetImageFailure(ImageFailure::OutOfMemory);
        return nullptr;
    }
    gdi::BITMAPINFOHEADER& h = info->bmiHeader;
    ParseInfoHeader(h, data + 14);
    const std::uint32_t depth = h.biBitCount;
    const bool ok = CheckBmp(*info, data, size, offset);
    // Set after CheckBmp, which needs the file's own header size to find the colour table. From
    // here on the structure is described as a plain 40-byte header.
    h.biSize = 40;
    void* pixels = nullptr;
    HBITMAP section = nullptr;
    if (ok) {
        section = CreateDibSectionFrom(&pixels, info, depth <= 8 ? gdi::DIB_PAL_COLORS : gdi::DIB_RGB_COLORS, nullptr);
        if (section == nullptr || pixels == nullptr)
            SetImageFailure(ImageFailure::TooLarge);
    }
    if (section != nullptr && pixels != nullptr) {
        const std::uint64_t capacity =
            DibStride(static_cast<std::uint32_t>(h.biWidth), depth) * static_cast<std::uint64_t>(h.biHeight);
        // CheckBmp has passed, so this cannot wrap. The smaller count is copied below, as the file
        // may lack the last padding or carry bytes after the pixels.
        const std::uint64_t available = size - offset;
        std::memcpy(pixels, data + offset, static_cast<std::size_t>(available < capacity ? available : capacity));
    } else if (section) {
        gdi::DeleteObject(section);
        section = nullptr;
    }
    delete info;
    if (bits && section)
        *bits = pixels;
    return section;
}

bool WriteBmp(const char16_t* path, HBITMAP bitmap) {
    BITMAPINFO* info = nullptr;
    HBITMAP section = nullptr;
    std::uint64_t stride = 0;
    std::uint32_t infoSize = 0;
    void* pixels = GetDibBits(bitmap, &info, &section, &stride, &infoSize, 0);
    if (pixels == nullptr) {
        FreeDib(section, info);
        return false;
    }
    const std::uint32_t imageSize = info->bmiHeader.biSizeImage;
    std::uint8_t head[14 + 40];
    head[0] = 'B';
    head[1] = 'M';
    Put32(head + 2, imageSize + infoSize + 14);
    Put32(head + 6, 0);
    // The pixels start after both headers and the colour entries: with 256 entries infoSize is 40
    // + 1024 = 1064 and the offset is 1078.
    Put32(head + 10, infoSize + 14);
    SerializeInfoHeader(head + 14, info->bmiHeader);
    bool ok = false;
    CWriteStream stream(path);
    if (stream.Get()) {
        ok = stream.Write(head, sizeof head);
        // Entries go out until the infoSize bytes announced above are filled, blue first as the
        // file orders them. A failed write ends the loop.
        for (std::uint32_t i = 0; ok && 40 + i * 4 < infoSize; ++i) {
            const gdi::RGBQUAD& q = info->bmiColors[i];
            const std::uint8_t entry[4] = {q.rgbBlue, q.rgbGreen, q.rgbRed, q.rgbReserved};
            ok = stream.Write(entry, 4);
        }
        ok = ok && stream.Write(pixels, imageSize);
        ok = stream.Finish(ok);
    }
    FreeDib(section, info);
    return ok;
}
