#pragma once
// CFileImage: the image kind that loads and saves image files through an
// IImageFile and the writers.

#include <cstdint>

#include "core/io/file_io_callbacks.h"
#include "image/surface/image.h"

class IImageFile;

// Where the desktop's pixel format comes from; set by start-up. Unset (or
// null), the desktop format is 0.
using DesktopPixelFormatSource = std::uint32_t (*)();
void SetDesktopPixelFormatSource(DesktopPixelFormatSource source);
// The source's answer, 0 when none is set.
std::uint32_t DesktopPixelFormat();

// Told of every picture a CFileImage could not load: the name asked for and
// why (one English clause). Set by whoever keeps the engine's log; a load on
// another thread than the one that set it must not happen while it is set.
using ImageLoadFailureSink = void (*)(void* context, const char16_t* name, const char16_t* reason);
void SetImageLoadFailureSink(ImageLoadFailureSink sink, void* context);
// Removes the sink only when it was set with this context.
void ClearImageLoadFailureSink(void* context);
// Tells the sink of the put-off decodes that failed since the last call, on
// the thread that set it (elsewhere it does nothing); without a sink they
// are dropped. Loads and waits for pixels on that thread call it too.
void ReportDeferredImageFailures();

// Runs at the start of every put-off decode, on the thread that runs it;
// tests hold a decode with it. Null: none.
using DeferredDecodeHook = void (*)();
void SetDeferredDecodeHook(DeferredDecodeHook hook);

class CFileImage : public CImage {
public:
    CFileImage() = default;
    ~CFileImage() override = default;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    // 0 leaves the choice to the desktop's format.
    virtual std::int32_t SetPreferredFormats(std::uint32_t opaqueFormat, std::uint32_t alphaFormat);
    // The chosen format for images with or without alpha, else the desktop's
    // format in that form (0 when no source is set).
    std::uint32_t GetPreferredFormat(std::uint32_t alpha) const;

    // Set, a load from a file reads the file and takes its header and a cheap
    // check of its structure in the call, and a PNG or GBCF picture's pixels
    // are decoded on a worker: the first access to them waits. A decode that
    // fails only then leaves the pixels zero, and its reason reaches the
    // sink later. Other pictures load as before.
    void SetDeferredDecode(bool deferred) { m_deferDecode = deferred; }

    virtual bool LoadFromFile(const char16_t* path, IImageFile* imageFile);
    // The callbacks serve this one load; null loads with the file's own.
    virtual bool LoadFromFileWithCallbacks(const char16_t* path, const FileIoCallbacks* callbacks,
                                           IImageFile* imageFile);
    // The name is only recorded.
    virtual bool LoadFromMemory(const char16_t* name, const void* data, std::uint64_t size, IImageFile* imageFile);
    virtual bool SaveBmp(const char16_t* path);
    // texts: textCount pairs of zero-terminated keyword and text.
    virtual bool SavePng(const char16_t* path, const char* texts, std::uint32_t textCount);
    virtual bool SaveGbcf(const char16_t* path, const void* extraData, std::uint32_t extraSize);

    // The common tail of the loads: pixels made to the picture's depth and
    // filled from it. A failure leaves its reason (image/file/image_failure.h).
    bool LoadFromImageFile(const char16_t* name, IImageFile* imageFile);

    const char16_t* GetSourceName() const { return m_sourceName; }
    const FileIoCallbacks& GetSourceCallbacks() const { return m_sourceCallbacks; }

protected:
    std::uint32_t m_opaqueFormat = 0;
    std::uint32_t m_alphaFormat = 0;
    char16_t m_sourceName[512] = {};
    FileIoCallbacks m_sourceCallbacks = {};

private:
    bool Save(std::uint32_t kind, const char16_t* path, const void* extra, std::uint32_t count);
    // Pixels made to a picture's depth; a failure leaves its reason.
    bool MakePixels(std::uint32_t width, std::uint32_t height, std::uint32_t bits);
    void RecordSource(const char16_t* name, IImageFile* imageFile);
    bool LoadDeferred(const char16_t* path, IImageFile* imageFile);

    bool m_deferDecode = false;
};
