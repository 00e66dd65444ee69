#pragma once
// Image files: a whole file decoded through the codec table (PNG, GBCF,
// BMP) into a bottom-up DIB section, copied into images, and the writers.

#include <cstdint>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "image/surface/dib.h"
#include "image/surface/image.h"

using platform::gdi::BITMAPINFOHEADER;

struct ImageCodecEntry {
    bool (*probe)(const std::uint8_t* data, std::uint64_t size);
    bool (*readHeader)(BITMAPINFOHEADER* header, const std::uint8_t* data, std::uint64_t size);
    HBITMAP (*decode)(const std::uint8_t* data, std::uint64_t size, void** bits);
};

// PNG, GBCF, BMP, then a row of nulls.
const ImageCodecEntry* GetImageCodecTable();

class IImageFile {
public:
    virtual ~IImageFile() = default;
    virtual bool LoadFromFile(const char16_t* path) = 0;
    virtual bool LoadFromMemory(const void* data, std::uint64_t size) = 0;
    virtual std::int32_t GetSize(std::uint32_t* width, std::uint32_t* height) = 0;
    virtual std::int32_t GetBitCount(std::uint32_t* bits) = 0;
    virtual bool DrawToDC(platform::gdi::HDC dc) = 0;
    virtual bool CopyToImage(CImageDesc* desc) = 0;
    virtual std::int32_t Release() = 0;
    virtual std::int32_t SetFileCallbacks(const FileIoCallbacks* callbacks) = 0;
    virtual std::int32_t GetFileCallbacks(FileIoCallbacks* callbacks) = 0;
};

class CImageFile : public IImageFile {
public:
    // Reads through the system file callbacks until told otherwise.
    CImageFile();
    ~CImageFile() override;
    CImageFile(const CImageFile&) = delete;
    CImageFile& operator=(const CImageFile&) = delete;

    // Files of 4 GiB or more are refused; only the bytes read are decoded.
    bool LoadFromFile(const char16_t* path) override;
    bool LoadFromMemory(const void* data, std::uint64_t size) override;
    std::int32_t GetSize(std::uint32_t* width, std::uint32_t* height) override;
    std::int32_t GetBitCount(std::uint32_t* bits) override;
    bool DrawToDC(platform::gdi::HDC dc) override;
    // The descriptor must have the picture's size; 0 when the pixel
    // conversion refuses the pair of formats.
    bool CopyToImage(CImageDesc* desc) override;
    std::int32_t Release() override;
    std::int32_t SetFileCallbacks(const FileIoCallbacks* callbacks) override;
    std::int32_t GetFileCallbacks(FileIoCallbacks* callbacks) override;

    const BITMAPINFOHEADER& GetHeader() const { return m_header; }
    HBITMAP GetBitmap() const { return m_bitmap; }

private:
    FileIoCallbacks m_callbacks;
    BITMAPINFOHEADER m_header;
    HBITMAP m_bitmap = nullptr;
    void* m_pixels = nullptr;
};

// The file's bytes (those a short read gave) through the callbacks; a
// failure leaves its reason as CImageFile::LoadFromFile does.
bool ReadImageFileBytes(const FileIoCallbacks& callbacks, const char16_t* path, std::vector<std::uint8_t>& bytes);

// True for a PNG or GBCF picture whose header reads and whose structure holds
// (PNG: the chunks, their CRCs, IDAT and IEND; GBCF: the header against its
// lengths), with its header; false for any other bytes. Only a picture that
// passes can have its decode put off: bytes that would fail a cheap check are
// decoded at once, so that the load answers false.
bool CheckImageStructure(const std::uint8_t* data, std::uint64_t size, BITMAPINFOHEADER* header);

namespace ImageFileKind {
inline constexpr std::uint32_t Bmp = 0;
inline constexpr std::uint32_t Png = 1;
inline constexpr std::uint32_t Gbcf = 2;
} // namespace ImageFileKind

// Called with the image locked. extra: PNG text pairs or GBCF extra bytes.
bool SaveImageAs(std::uint32_t kind, const char16_t* path, const CImageDesc& desc, const void* extra,
                 std::uint32_t count);
