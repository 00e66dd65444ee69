/*
 * Turns PNG bytes into a header or a bottom-up DIB section, checks their chunk structure without
 * inflating, and writes bitmaps out as PNG, with libpng doing the coding. A read goes through
 * StartRead, then RunReadHeader or RunDecode, then EndRead, all sharing one PngReadJob. libpng
 * reports errors by a long jump, so each Run function arms the jump point and calls a Steps
 * function, while the outer function owns whatever must be released. The steps set m_ok last, so a
 * jump and an early return both count as failure.
 */
#include "image/file/png_file.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/file/image_failure.h"
#include "image/file/write_stream.h"

namespace gdi = platform::gdi;

namespace {

// A cursor over the caller's buffer, which is borrowed and must outlive the read.
struct PngSource {
    const std::uint8_t* m_data;
    std::uint64_t m_position;
    std::uint64_t m_size;
};

// libpng's own default in its standard configuration.
constexpr png_alloc_size_t kPngChunkMallocMax = 8000000;
// The most bytes deflate turns one byte into (258-byte matches in under two
// bits), with room for the stream headers.
constexpr std::uint64_t kDeflateMaxRatio = 1032;
constexpr std::uint64_t kDeflateSlack = 4096;

// Both message and marker: PngMemoryRead raises it, and RecordPngError compares the text to tell
// data that stops early from data that is damaged.
constexpr const char* kPngReadPastEnd = "read past the end of the data";

// The file's own rows (before any transformation) come out of deflate: a
// picture more than deflate can make of the whole file cannot be in it.
bool DataCanHoldRows(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t channels,
                     std::uint64_t fileSize) {
    // Rows are packed to whole bytes: 10 pixels of 1 bit in 1 channel take (10 + 7) / 8 = 2 bytes.
    // A file of 100 bytes may hold up to 100 * 1032 + 4096 = 107296 bytes of rows.
    const std::uint64_t fileBytes = (width * depth * channels + 7) / 8 * height;
    return fileBytes <= fileSize * kDeflateMaxRatio + kDeflateSlack;
}

// Keeps libpng's message as the reason. A function of its own, so that its
// strings are gone before the long jump, which runs no destructors.
void RecordPngError(png_const_charp message) {
    const std::string text = message ? message : "";
    if (text == kPngReadPastEnd)
        SetImageFailure(ImageFailure::Truncated, "the PNG data ends early");
    else
        SetImageFailure(ImageFailure::Damaged, "damaged PNG data (" + text + ")");
}

// libpng's errors end in a long jump back to the function that armed it;
// nothing is printed.
[[noreturn]] void PngSilentError(png_structp png, png_const_charp message) {
    RecordPngError(message);
    png_longjmp(png, 1);
}
void PngSilentWarning(png_structp, png_const_charp) {}

// libpng's allocations of one read, counted so that a test can bound them.
struct PngMemoryTally {
    std::uint64_t m_current = 0;
    std::uint64_t m_peak = 0;
};
// Per thread, so reads on different threads do not mix their counts. A read must begin and end on
// one thread for PngFree's subtraction to match.
thread_local PngMemoryTally pngTally;

// Each block carries its size in front, at the alignment malloc gives.
constexpr std::size_t kPngBlockPrefix = 16;

// A request for 100 bytes takes 116 from malloc, stores 100 in the prefix, adds 100 to the tally
// and hands out block + 16. A size whose sum with the prefix would wrap is refused, as malloc
// would then give too short a block.
png_voidp PngMalloc(png_structp, png_alloc_size_t size) {
    if (size > SIZE_MAX - kPngBlockPrefix)
        return nullptr;
    auto* block = static_cast<std::uint8_t*>(std::malloc(size + kPngBlockPrefix));
    if (block == nullptr)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    pngTally.m_current += size;
    if (pngTally.m_current > pngTally.m_peak)
        pngTally.m_peak = pngTally.m_current;
    return block + kPngBlockPrefix;
}

// Steps back over the prefix to the block malloc gave, so only pointers from PngMalloc may come
// here.
void PngFree(png_structp, png_voidp pointer) {
    if (pointer == nullptr)
        return;
    auto* block = static_cast<std::uint8_t*>(pointer) - kPngBlockPrefix;
    png_alloc_size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    pngTally.m_current -= size;
    std::free(block);
}

// Delivers all count bytes or raises an error, which does not return. With 100 bytes and the
// position at 90, a request for 12 fails because 10 remain. The position is compared first, as the
// subtraction would wrap if it lay past the end.
void PngMemoryRead(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (source == nullptr || source->m_position > source->m_size || count > source->m_size - source->m_position)
        png_error(png, kPngReadPastEnd);
    std::memcpy(out, source->m_data + source->m_position, count);
    source->m_position += count;
}

// Everything a read needs, owned outside the function that sets the jump
// point so that nothing it holds is lost by the jump.
struct PngReadJob {
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    PngSource m_source{};
    gdi::BITMAPINFOHEADER* m_header = nullptr;
    BITMAPINFO* m_bitmapInfo = nullptr;
    HBITMAP m_section = nullptr;
    void* m_bits = nullptr;
    bool m_ok = false;
};

bool StartRead(PngReadJob& job, const std::uint8_t* data, std::uint64_t size) {
    // Reset before the first libpng call, because creating the structures already allocates.
    pngTally = PngMemoryTally{};
    job.m_png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngSilentError, PngSilentWarning, nullptr,
                                         PngMalloc, PngFree);
    if (job.m_png == nullptr)
        return false;
    job.m_info = png_create_info_struct(job.m_png);
    if (job.m_info == nullptr)
        return false;
    // A chunk's length is not trusted: libpng's benign errors (a chunk it
    // could not allocate among them) end the read instead of being skipped,
    // and no chunk may ask for more than libpng's usual limit.
    png_set_benign_errors(job.m_png, 0);
    png_set_chunk_malloc_max(job.m_png, kPngChunkMallocMax);
    // Every compressed byte is already under a chunk CRC, which libpng
    // checks; deflate's own Adler-32 over the inflated rows would only cost
    // a second pass over the whole picture.
    png_set_option(job.m_png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    // libpng is later given the address of m_source, so the job must stay in place until EndRead.
    job.m_source = PngSource{data, 0, size};
    return true;
}

// Accepts a job at whatever stage StartRead reached, so it is called after a failed start too.
void EndRead(PngReadJob& job) {
    if (job.m_png)
        png_destroy_read_struct(&job.m_png, job.m_info ? &job.m_info : nullptr, nullptr);
}

// Runs with the jump point armed: only trivially destructible locals.
void ReadHeaderSteps(PngReadJob* job) {
    png_set_read_fn(job->m_png, &job->m_source, PngMemoryRead);
    // Must precede png_read_info, which checks the IHDR against these limits.
    png_set_user_limits(job->m_png, gdi::kMaxDibDimension, gdi::kMaxDibDimension);
    png_read_info(job->m_png, job->m_info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int type = 0;
    if (png_get_IHDR(job->m_png, job->m_info, &width, &height, &depth, &type, nullptr, nullptr, nullptr) == 0)
        return;
    gdi::BITMAPINFOHEADER& h = *job->m_header;
    h = gdi::BITMAPINFOHEADER{};
    h.biSize = 40;
    h.biWidth = static_cast<std::int32_t>(width);
    h.biHeight = static_cast<std::int32_t>(height);
    h.biPlanes = 1;
    h.biCompression = gdi::BI_RGB;
    h.biXPelsPerMeter = static_cast<std::int32_t>(png_get_x_pixels_per_meter(job->m_png, job->m_info));
    h.biYPelsPerMeter = static_cast<std::int32_t>(png_get_y_pixels_per_meter(job->m_png, job->m_info));
    // Must match the depths DecodeSteps chooses: palette pictures count as 24 because their
    // entries are expanded, gray with alpha as 8 because the alpha is stripped.
    h.biBitCount = type == PNG_COLOR_TYPE_RGB_ALPHA                             ? 32
                   : (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GA) ? 8
                                                                                : 24;
    h.biSizeImage = static_cast<std::uint32_t>(DibStride(width, h.biBitCount) * height);
    job->m_ok = true;
}

// setjmp stays in this frame, which is still live while the steps run; jumping into a function
// that had returned would be undefined. RunDecode and RunWrite follow the same pattern.
bool RunReadHeader(PngReadJob* job) {
    if (setjmp(png_jmpbuf(job->m_png)))
        return false;
    ReadHeaderSteps(job);
    return job->m_ok;
}

// Sets up the transformations from the file's pixels to the DIB's layout, then makes the section
// and reads into it. The section is kept in the job, not in a local, so DecodePng can still delete
// it after a jump.
void DecodeSteps(PngReadJob* job) {
    png_structp png = job->m_png;
    png_set_read_fn(png, &job->m_source, PngMemoryRead);
    png_set_user_limits(png, gdi::kMaxDibDimension, gdi::kMaxDibDimension);
    png_read_info(png, job->m_info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int type = 0;
    int interlace = 0;
    int compression = 0;
    int filter = 0;
    if (png_get_IHDR(png, job->m_info, &width, &height, &depth, &type, &interlace, &compression, &filter) == 0)
        return;
    if (depth > 8)
        png_set_strip_16(png);
    std::uint32_t bitsPerPixel = 8;
    switch (type) {
    case PNG_COLOR_TYPE_RGB_ALPHA:
        png_set_bgr(png);
        bitsPerPixel = 32;
        break;
    case PNG_COLOR_TYPE_RGB:
        png_set_bgr(png);
        bitsPerPixel = 24;
        break;
    case PNG_COLOR_TYPE_PALETTE:
        png_set_palette_to_rgb(png);
        png_set_bgr(png);
        // The palette expansion also turns tRNS into alpha: keep 3 bytes.
        png_set_strip_alpha(png);
        bitsPerPixel = 24;
        break;
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GA:
        if (type == PNG_COLOR_TYPE_GA)
            png_set_strip_alpha(png);
        // Spreads the levels over the full range: a 1-bit 1 becomes 255, a 2-bit 1 becomes 85.
        if (depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        bitsPerPixel = 8;
        break;
    default:
        SetImageFailure(ImageFailure::UnsupportedLayout, "PNG colour type " + std::to_string(type));
        return;
    }
    // Refused before its pixels are made.
    if (!DataCanHoldRows(width, height, static_cast<std::uint64_t>(depth), png_get_channels(png, job->m_info),
                         job->m_source.m_size)) {
        SetImageFailure(ImageFailure::Truncated, "the PNG data is too short for a " + std::to_string(width) + " x " +
                                                     std::to_string(height) + " picture");
        return;
    }
    const int passes = png_set_interlace_handling(png);
    // From here the info describes the transformed rows, so the size test above had to take the
    // channel count first: a palette picture has 1 channel before this call and 3 after it.
    png_read_update_info(png, job->m_info);
    // Rows go straight into the section, so their length must agree with the stride's basis: 10
    // pixels at 24 bits make 30 bytes. A longer row could run into its neighbour or past the end.
    if (png_get_rowbytes(png, job->m_info) != std::uint64_t{width} * bitsPerPixel / 8) {
        SetImageFailure(ImageFailure::Damaged, "the PNG rows do not have the expected size");
        return;
    }
    std::uint64_t stride = 0;
    if (!CreateBitmapInfo(&job->m_bitmapInfo, &stride, nullptr, static_cast<std::int32_t>(width),
                          static_cast<std::int32_t>(height), bitsPerPixel))
        return;
    job->m_section = CreateDibSectionFrom(&job->m_bits, job->m_bitmapInfo, gdi::DIB_RGB_COLORS, nullptr);
    if (job->m_section == nullptr || job->m_bits == nullptr) {
        SetImageFailure(ImageFailure::TooLarge);
        return;
    }
    auto* bits = static_cast<std::uint8_t*>(job->m_bits);
    // An interlaced picture takes 7 passes, others 1, and each pass adds pixels to rows already in
    // the section. The file runs top down and the DIB bottom up: with a height of 4, row 0 lands
    // at 3 * stride and row 3 at 0.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, bits + (height - 1 - y) * stride, nullptr);
    // Reads on to IEND, so damage after the last row still fails the load.
    png_read_end(png, nullptr);
    job->m_ok = true;
}

bool RunDecode(PngReadJob* job) {
    if (setjmp(png_jmpbuf(job->m_png)))
        return false;
    DecodeSteps(job);
    return job->m_ok;
}

// The texts, rows and file are borrowed from WritePng, which keeps them alive until RunWrite
// returns.
struct PngWriteJob {
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    std::FILE* m_file = nullptr;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_bitsPerPixel = 0;
    png_text* m_texts = nullptr;
    int m_textCount = 0;
    png_bytep* m_rows = nullptr;
    bool m_ok = false;
};

// Settings and texts must be in m_info before png_write_info, which puts them out ahead of the
// pixels.
void WriteSteps(PngWriteJob* job) {
    png_structp png = job->m_png;
    png_init_io(png, job->m_file);
    const std::uint32_t b = job->m_bitsPerPixel;
    const int type = b == 8 ? PNG_COLOR_TYPE_GRAY : b == 32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, job->m_info, job->m_width, job->m_height, 8, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color_8 sig{};
    if (b == 8) {
        sig.gray = 8;
    } else {
        sig.red = sig.green = sig.blue = 8;
        sig.alpha = b == 32 ? 8 : 0;
    }
    png_set_sBIT(png, job->m_info, &sig);
    // The rows hold blue first and PNG stores red first; libpng swaps in its own row buffer,
    // leaving the caller's pixels alone.
    if (b != 8)
        png_set_bgr(png);
    png_set_pHYs(png, job->m_info, 3780, 3780, PNG_RESOLUTION_METER);
    if (job->m_textCount > 0)
        png_set_text(png, job->m_info, job->m_texts, job->m_textCount);
    png_write_info(png, job->m_info);
    png_write_image(png, job->m_rows);
    png_write_end(png, job->m_info);
    job->m_ok = true;
}

bool RunWrite(PngWriteJob* job) {
    if (setjmp(png_jmpbuf(job->m_png)))
        return false;
    WriteSteps(job);
    return job->m_ok;
}

} // namespace

// EndRead lowers only the current figure, so the peak stays readable until the next StartRead on
// this thread.
std::uint64_t PngLastReadPeakBytes() {
    return pngTally.m_peak;
}

bool ProbePng(const std::uint8_t* data, std::uint64_t size) {
    return data != nullptr && size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

namespace {

// What the decode refuses before its pixels, from the IHDR chunk alone
// (the walk has found it first and whole).
bool HeaderFitsData(const std::uint8_t* data, std::uint64_t size) {
    // Signature 8, chunk length and type 8, IHDR data 13. The data starts at 16, with width at +0,
    // height at +4, depth at +8 and colour type at +9.
    if (size < 8 + 8 + 13)
        return false;
    const std::uint8_t* ihdr = data + 16;
    const auto be32 = [](const std::uint8_t* p) {
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    };
    // Channels as stored in the file: a palette picture has 1 here although it decodes to 3 bytes
    // a pixel.
    std::uint64_t channels = 0;
    switch (ihdr[9]) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        channels = 1;
        break;
    case PNG_COLOR_TYPE_GA:
        channels = 2;
        break;
    case PNG_COLOR_TYPE_RGB:
        channels = 3;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        channels = 4;
        break;
    default:
        return false;
    }
    return DataCanHoldRows(be32(ihdr), be32(ihdr + 4), ihdr[8], channels, size);
}

} // namespace

bool CheckPngStructure(const std::uint8_t* data, std::uint64_t size) {
    if (!ProbePng(data, size))
        return false;
    const auto be32 = [](const std::uint8_t* p) {
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    };
    std::uint64_t at = 8;
    bool seenData = false;
    // A chunk takes at least 12 bytes: length, type and CRC at 4 each. The subtraction cannot
    // wrap, as ProbePng ensured 8 bytes and each step stays within size.
    while (size - at >= 12) {
        const std::uint32_t length = be32(data + at);
        const std::uint8_t* type = data + at + 4;
        // Has to come before the CRC, which is computed over length + 4 bytes and compared with
        // the 4 bytes after them.
        if (length > 0x7FFFFFFFu || length > size - at - 12)
            return false;
        const bool header = std::memcmp(type, "IHDR", 4) == 0;
        // Fails both a first chunk other than IHDR and an IHDR further on.
        if ((at == 8) != header)
            return false;
        const bool pixelData = std::memcmp(type, "IDAT", 4) == 0;
        // A chunk the reader would refuse to hold is left to the reader.
        if (!pixelData && length > kPngChunkMallocMax)
            return false;
        // Over the type and the data, as the reader checks it.
        const auto crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), type, length + 4));
        if (crc != be32(type + 4 + length))
            return false;
        seenData = seenData || pixelData;
        if (std::memcmp(type, "IEND", 4) == 0)
            return seenData && HeaderFitsData(data, size);
        // An IHDR with 13 data bytes moves this from 8 to 33.
        at += 12 + std::uint64_t{length};
    }
    return false;
}

// Reads into a scratch header, so the caller's header is untouched on failure.
bool ReadPngHeader(gdi::BITMAPINFOHEADER* header, const std::uint8_t* data, std::uint64_t size) {
    if (header == nullptr || data == nullptr)
        return false;
    PngReadJob job;
    gdi::BITMAPINFOHEADER scratch{};
    job.m_header = &scratch;
    bool ok = StartRead(job, data, size) && RunReadHeader(&job);
    EndRead(job);
    if (ok)
        *header = scratch;
    return ok;
}

// The caller owns the returned bitmap, and *bits points into its pixels, so it goes when the
// bitmap is deleted. On failure both are null.
HBITMAP DecodePng(const std::uint8_t* data, std::uint64_t size, void** bits) {
    if (bits)
        *bits = nullptr;
    if (data == nullptr)
        return nullptr;
    PngReadJob job;
    const bool ok = StartRead(job, data, size) && RunDecode(&job);
    EndRead(job);
    if (!ok && job.m_section) {
        gdi::DeleteObject(job.m_section);
        job.m_section = nullptr;
    }
    FreeDib(nullptr, job.m_bitmapInfo);
    if (job.m_section && bits)
        *bits = job.m_bits;
    return job.m_section;
}

// Opens the file only after the pixels, texts and row table are ready, so a bitmap without usable
// pixels does not touch an existing file.
bool WritePng(const char16_t* path, HBITMAP bitmap, const char* texts, std::uint32_t textCount) {
    BITMAPINFO* info = nullptr;
    HBITMAP section = nullptr;
    std::uint64_t stride = 0;
    void* pixels = GetDibBits(bitmap, &info, &section, &stride, nullptr, DibBitsFlag::HighColorToRgb);
    if (pixels == nullptr || info->bmiHeader.biWidth <= 0 || info->bmiHeader.biHeight == 0) {
        FreeDib(section, info);
        return false;
    }
    PngWriteJob job;
    job.m_width = static_cast<std::uint32_t>(info->bmiHeader.biWidth);
    const std::int32_t height = info->bmiHeader.biHeight;
    // Negated in 64 bits, because INT32_MIN has no positive counterpart in 32.
    job.m_height = static_cast<std::uint32_t>(height < 0 ? -std::int64_t{height} : height);
    job.m_bitsPerPixel = info->bmiHeader.biBitCount;

    std::vector<std::string> strings;
    std::vector<png_text> entries;
    const char* cursor = texts;
    for (std::uint32_t i = 0; cursor != nullptr && i < textCount; ++i) {
        std::string key = cursor;
        cursor += key.size() + 1;
        std::string text = cursor;
        cursor += text.size() + 1;
        strings.push_back(std::move(key));
        strings.push_back(std::move(text));
    }
    // Filled in a second loop, because growing strings moves its elements and could leave earlier
    // pointers dangling. Two pairs give 4 strings, and entry 1 takes strings[2] and strings[3].
    entries.resize(strings.size() / 2);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i] = png_text{};
        entries[i].compression = PNG_TEXT_COMPRESSION_NONE;
        entries[i].key = strings[2 * i].data();
        entries[i].text = strings[2 * i + 1].data();
        entries[i].text_length = strings[2 * i + 1].size();
    }
    job.m_texts = entries.data();
    job.m_textCount = static_cast<int>(entries.size());

    std::vector<png_bytep> rows(job.m_height);
    BuildDibRowTable(rows.data(), static_cast<std::uint8_t*>(pixels), info->bmiHeader.biWidth, height,
                     job.m_bitsPerPixel);
    job.m_rows = rows.data();

    bool ok = false;
    CWriteStream stream(path);
    job.m_file = stream.Get();
    if (job.m_file) {
        job.m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngSilentError, PngSilentWarning);
        if (job.m_png)
            job.m_info = png_create_info_struct(job.m_png);
        ok = job.m_png && job.m_info && RunWrite(&job);
        if (job.m_png)
            png_destroy_write_struct(&job.m_png, job.m_info ? &job.m_info : nullptr);
        // Buffered output can fail as late as the flush, so that must be known before Finish
        // decides whether the file stays.
        ok = ok && std::ferror(job.m_file) == 0 && std::fflush(job.m_file) == 0;
        ok = stream.Finish(ok);
    }
    FreeDib(section, info);
    return ok;
}
