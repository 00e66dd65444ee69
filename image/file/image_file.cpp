/*
 * Loads a picture file into a DIB section and converts pixel rows between such sections and image
 * descriptors, in both directions. A load takes the bytes through the file callbacks, then walks
 * the codec table until a row whose probe accepts them also decodes them. The bitmap, its pixel
 * pointer and its header stay in the object; drawing and copying work from these, so a load has to
 * succeed first. Saving builds a temporary section and hands it to the writer for the chosen kind.
 * A failed load leaves its reason in the thread's failure record.
 */
#include "image/file/image_file.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "files/file/file_callbacks.h"
#include "image/file/bmp_file.h"
#include "image/file/gbcf_file.h"
#include "image/file/image_failure.h"
#include "image/file/png_file.h"
#include "image/file/write_stream.h"
#include "image/surface/pixel_convert.h"
#include "image/surface/pixel_format.h"
#include "platform/os/file.h"

namespace gdi = platform::gdi;

namespace {

// Rows are tried from the top, so order decides which codec gets bytes that two probes accept. The
// null row ends the loops; a new codec goes before it.
constexpr ImageCodecEntry kCodecTable[] = {
    {&ProbePng, &ReadPngHeader, &DecodePng},
    {&ProbeGbcf, &ReadGbcfHeader, &DecodeGbcf},
    {&ProbeBmp, &ReadBmpHeader, &DecodeBmp},
    {nullptr, nullptr, nullptr},
};

constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kShareRead = 1;
constexpr std::uint32_t kOpenExisting = 3;

} // namespace

const ImageCodecEntry* GetImageCodecTable() {
    return kCodecTable;
}

CImageFile::CImageFile() : m_callbacks{}, m_header{} {
    GetWin32ReadCallbacks(&m_callbacks);
}

CImageFile::~CImageFile() {
    Release();
}

// A short or failed transfer still returns true, with bytes cut down to what arrived; judging
// incomplete data is left to the codecs.
bool ReadImageFileBytes(const FileIoCallbacks& callbacks, const char16_t* path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (callbacks.Open == nullptr || callbacks.Transfer == nullptr || callbacks.SizeOrFlush == nullptr ||
        callbacks.Close == nullptr) {
        SetImageFailure(ImageFailure::FileNotOpened, "no file callbacks are set");
        return false;
    }
    void* handle = callbacks.Open(path, kGenericRead, kShareRead, kOpenExisting);
    if (handle == nullptr) {
        SetImageFailure(ImageFailure::FileNotOpened);
        return false;
    }
    std::uint64_t size = 0;
    // The read count is 32 bits: larger files are not ours to read.
    if (!callbacks.SizeOrFlush(handle, &size)) {
        callbacks.Close(handle);
        SetImageFailure(ImageFailure::FileNotOpened, "the file's size cannot be read");
        return false;
    }
    // The cast for Transfer keeps 32 bits: a size of 4294967296 would become 0.
    if (size >= (std::uint64_t{1} << 32)) {
        callbacks.Close(handle);
        SetImageFailure(ImageFailure::FileTooLarge);
        return false;
    }
    // The exception is caught here so that the handle is closed before leaving.
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        callbacks.Close(handle);
        SetImageFailure(ImageFailure::OutOfMemory);
        return false;
    }
    std::uint32_t done = 0;
    // An empty vector's data() may be null, so a zero-length read gets this byte's address
    // instead.
    std::uint8_t spare = 0;
    if (!callbacks.Transfer(handle, size == 0 ? &spare : bytes.data(), static_cast<std::uint32_t>(size), &done,
                            nullptr))
        done = 0;
    callbacks.Close(handle);
    if (done < size)
        bytes.resize(done);
    return true;
}

bool CheckImageStructure(const std::uint8_t* data, std::uint64_t size, BITMAPINFOHEADER* header) {
    // The row the decode takes: the first whose probe knows the bytes.
    for (const ImageCodecEntry* row = kCodecTable; row->probe != nullptr; ++row) {
        if (!row->probe(data, size))
            continue;
        // The header is read only after the structure check has passed, as && stops at the first
        // false.
        bool sound = false;
        if (row->probe == &ProbePng)
            sound = CheckPngStructure(data, size) && ReadPngHeader(header, data, size);
        else if (row->probe == &ProbeGbcf)
            sound = CheckGbcfStructure(data, size) && ReadGbcfHeader(header, data, size);
        // The checks may have recorded a reason; this query answers by its result alone and leaves
        // none behind.
        ClearImageFailure();
        return sound;
    }
    return false;
}

bool CImageFile::LoadFromFile(const char16_t* path) {
    ClearImageFailure();
    std::vector<std::uint8_t> bytes;
    if (!ReadImageFileBytes(m_callbacks, path, bytes))
        return false;
    // An empty file has to reach the probes as zero bytes; a null pointer would be reported as "no
    // data" instead.
    std::uint8_t spare = 0;
    return LoadFromMemory(bytes.empty() ? &spare : bytes.data(), bytes.size());
}

bool CImageFile::LoadFromMemory(const void* data, std::uint64_t size) {
    // The previous picture goes before anything is checked, so a failed load leaves the object
    // without a bitmap.
    Release();
    ClearImageFailure();
    if (data == nullptr) {
        SetImageFailure(ImageFailure::UnknownFormat, "no data");
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The reason of the first row that knew the bytes is the one kept.
    ImageFailureRecord first;
    for (const ImageCodecEntry* row = kCodecTable; row->probe != nullptr; ++row) {
        if (!row->probe(bytes, size))
            continue;
        ClearImageFailure();
        // A header its reader refuses cannot decode either: the data is
        // parsed once, not twice, on the way to the refusal.
        void* pixels = nullptr;
        HBITMAP bitmap = nullptr;
        if (row->readHeader(&m_header, bytes, size))
            bitmap = row->decode(bytes, size, &pixels);
        if (bitmap != nullptr) {
            ClearImageFailure();
            m_bitmap = bitmap;
            m_pixels = pixels;
            return true;
        }
        // A refusal does not end the search, since a later row may still decode the bytes. A
        // reader that failed without giving a reason counts as Damaged, which also keeps
        // first.code from staying None.
        if (first.code == ImageFailure::None) {
            first = LastImageFailure();
            if (first.code == ImageFailure::None)
                first = ImageFailureRecord{ImageFailure::Damaged, ImageFailureDefaultText(ImageFailure::Damaged)};
        }
    }
    // Each row that knows the bytes clears the record, so the first reason is written back from
    // its copy. If no probe accepted the bytes, first is still None and the format is unknown.
    if (first.code == ImageFailure::None)
        SetImageFailure(ImageFailure::UnknownFormat);
    else
        SetImageFailure(first.code, first.text);
    return false;
}

// Release leaves m_header alone, so the dimensions can still be read after the bitmap is gone.
std::int32_t CImageFile::GetSize(std::uint32_t* width, std::uint32_t* height) {
    if (width)
        *width = static_cast<std::uint32_t>(m_header.biWidth);
    if (height)
        *height = static_cast<std::uint32_t>(m_header.biHeight);
    return 1;
}

std::int32_t CImageFile::GetBitCount(std::uint32_t* bits) {
    if (bits)
        *bits = m_header.biBitCount;
    return 1;
}

bool CImageFile::DrawToDC(gdi::HDC dc) {
    if (m_bitmap == nullptr)
        return false;
    gdi::HDC memory = gdi::CreateCompatibleDC(nullptr);
    if (memory == nullptr)
        return false;
    const HBITMAP old = gdi::SelectObject(memory, m_bitmap);
    gdi::BitBlt(dc, 0, 0, m_header.biWidth, m_header.biHeight, memory, 0, 0, gdi::SRCCOPY);
    // GDI does not delete a bitmap that is selected into a DC, so the old one goes back first;
    // otherwise Release could not free m_bitmap.
    gdi::SelectObject(memory, old);
    gdi::DeleteDC(memory);
    return true;
}

// Fills an image the caller has already allocated at exactly the picture's size; nothing is
// scaled. Eight-bit pictures go only into A8 images, while the other depths are converted to the
// image's format.
bool CImageFile::CopyToImage(CImageDesc* desc) {
    if (m_bitmap == nullptr || m_pixels == nullptr || desc == nullptr)
        return false;
    std::uint32_t format = 0;
    switch (m_header.biBitCount) {
    case 8:
        if (desc->m_format != PixelFormat::A8)
            return false;
        format = PixelFormat::A8;
        break;
    case 16:
        format = PixelFormat::R5G6B5;
        break;
    case 24:
        format = PixelFormat::B8G8R8;
        break;
    case 32:
        format = PixelFormat::A8R8G8B8;
        break;
    default:
        return false;
    }
    // A negative biHeight marks a top-down DIB, and the row arithmetic below holds only for
    // bottom-up ones.
    if (m_header.biWidth < 0 || m_header.biHeight < 0)
        return false;
    const auto width = static_cast<std::uint32_t>(m_header.biWidth);
    const auto height = static_cast<std::uint32_t>(m_header.biHeight);
    if (desc->m_width != width || desc->m_height != height || (height != 0 && desc->m_bits == nullptr))
        return false;
    if (height == 0)
        return true;
    const std::uint64_t stride = DibStride(width, m_header.biBitCount);
    const auto* pixels = static_cast<const std::uint8_t*>(m_pixels);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* dest = desc->m_bits + static_cast<std::int64_t>(y) * desc->m_pitch;
        // The DIB stores its bottom row first: with height 4, image row 0 reads DIB row 3. The
        // destination offset is computed in signed 64 bits, so a negative pitch works too.
        const std::uint8_t* source = pixels + static_cast<std::uint64_t>(height - 1 - y) * stride;
        // Rows converted before a failure stay in the image.
        if (ConvertPixelRow(dest, desc->m_format, source, format, width) == 0)
            return false;
    }
    return true;
}

// Deleting a DIB section also frees its pixels, so both pointers are reset together. Calling this
// again does nothing more.
std::int32_t CImageFile::Release() {
    if (m_bitmap)
        gdi::DeleteObject(m_bitmap);
    m_bitmap = nullptr;
    m_pixels = nullptr;
    return 1;
}

// Replaces the whole set at once; null keeps the present one.
std::int32_t CImageFile::SetFileCallbacks(const FileIoCallbacks* callbacks) {
    if (callbacks)
        m_callbacks = *callbacks;
    return 1;
}

std::int32_t CImageFile::GetFileCallbacks(FileIoCallbacks* callbacks) {
    if (callbacks)
        *callbacks = m_callbacks;
    return 1;
}

// Only the PNG and GBCF writers receive extra and count; a BMP is written without them.
bool SaveImageAs(std::uint32_t kind, const char16_t* path, const CImageDesc& desc, const void* extra,
                 std::uint32_t count) {
    if (kind > ImageFileKind::Gbcf || desc.m_bits == nullptr || desc.m_width == 0 || desc.m_height == 0)
        return false;
    // The section's depth follows the image's format: A8 gives 8 bits, other formats with alpha
    // give 32, and the rest, 16-bit ones included, are widened to 24.
    std::uint32_t depth = 24;
    std::uint32_t dibFormat = PixelFormat::B8G8R8;
    if (desc.m_format == PixelFormat::A8) {
        depth = 8;
        dibFormat = PixelFormat::A8;
    } else if (PixelFormatHasAlpha(desc.m_format)) {
        depth = 32;
        dibFormat = PixelFormat::A8R8G8B8;
    }
    BITMAPINFO* info = nullptr;
    std::uint64_t stride = 0;
    if (!CreateBitmapInfo(&info, &stride, nullptr, static_cast<std::int32_t>(desc.m_width),
                          static_cast<std::int32_t>(desc.m_height), depth))
        return false;
    void* bits = nullptr;
    HBITMAP section =
        CreateDibSectionFrom(&bits, info, depth == 8 ? gdi::DIB_PAL_COLORS : gdi::DIB_RGB_COLORS, nullptr);
    if (section == nullptr || bits == nullptr) {
        FreeDib(section, info);
        return false;
    }
    // Rows are flipped into bottom-up order: with height 3, image row 0 lands in section row 2.
    // The first failed row ends the loop, and no writer is then called, so the path is not
    // touched.
    bool converted = true;
    for (std::uint32_t y = 0; y < desc.m_height && converted; ++y)
        converted = ConvertPixelRow(static_cast<std::uint8_t*>(bits) + (desc.m_height - 1 - y) * stride, dibFormat,
                                    desc.m_bits + static_cast<std::int64_t>(y) * desc.m_pitch, desc.m_format,
                                    desc.m_width) != 0;
    bool result = false;
    if (converted) {
        if (kind == ImageFileKind::Bmp)
            result = WriteBmp(path, section);
        else if (kind == ImageFileKind::Png)
            result = WritePng(path, section, static_cast<const char*>(extra), count);
        else
            result = WriteGbcf(path, section, extra, count);
    }
    FreeDib(section, info);
    return result;
}

// A failed open shows only as a null m_file, which makes Write and Finish return false. Opening
// with "wb" empties an existing file at once.
CWriteStream::CWriteStream(const char16_t* path) {
    if (path == nullptr)
        return;
    m_path = platform::os::ToSystemPath(path);
    if (!m_path.empty())
        m_file = std::fopen(m_path.c_str(), "wb");
}

// A stream dropped without Finish counts as failed, and its partial file is removed.
CWriteStream::~CWriteStream() {
    if (m_file)
        Finish(false);
}

bool CWriteStream::Write(const void* data, std::size_t size) {
    return m_file != nullptr && (size == 0 || std::fwrite(data, 1, size, m_file) == size);
}

bool CWriteStream::Finish(bool ok) {
    if (m_file == nullptr)
        return false;
    // Closing flushes buffered data and can fail, for instance on a full disk, so its result
    // counts as much as ok. It also comes before the removal because Windows may refuse to delete
    // an open file.
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!(ok && closed)) {
        // Only a partial picture goes; a device or anything else stays.
        std::error_code error;
        // The error_code overloads report failures without throwing, which matters because the
        // destructor runs this code.
        if (std::filesystem::is_regular_file(m_path, error))
            std::filesystem::remove(m_path, error);
        return false;
    }
    return true;
}
