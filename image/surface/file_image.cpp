#include "image/surface/file_image.h"

#include <atomic>
#include <mutex>
#include <string>

#include "image/file/image_failure.h"
#include "image/file/image_file.h"
#include "image/surface/pixel_format.h"

namespace {
std::atomic<DesktopPixelFormatSource> desktopFormatSource{nullptr};

struct FailureSinkSlot {
    std::mutex m_mutex;
    ImageLoadFailureSink m_sink = nullptr;
    void* m_context = nullptr;
};

FailureSinkSlot& FailureSink() {
    static FailureSinkSlot slot;
    return slot;
}

// Tells the sink why the load of name failed, from this thread's record.
void ReportLoadFailure(const char16_t* name) {
    ImageLoadFailureSink sink = nullptr;
    void* context = nullptr;
    {
        FailureSinkSlot& slot = FailureSink();
        std::lock_guard<std::mutex> lock(slot.m_mutex);
        sink = slot.m_sink;
        context = slot.m_context;
    }
    if (sink == nullptr)
        return;
    const ImageFailureRecord& record = LastImageFailure();
    const std::string text = record.code == ImageFailure::None ? "the picture cannot be read" : record.text;
    const std::u16string reason(text.begin(), text.end());
    sink(context, name != nullptr ? name : u"", reason.c_str());
}

} // namespace

void SetImageLoadFailureSink(ImageLoadFailureSink sink, void* context) {
    FailureSinkSlot& slot = FailureSink();
    std::lock_guard<std::mutex> lock(slot.m_mutex);
    slot.m_sink = sink;
    slot.m_context = sink != nullptr ? context : nullptr;
}

void ClearImageLoadFailureSink(void* context) {
    FailureSinkSlot& slot = FailureSink();
    std::lock_guard<std::mutex> lock(slot.m_mutex);
    if (slot.m_context == context) {
        slot.m_sink = nullptr;
        slot.m_context = nullptr;
    }
}

void SetDesktopPixelFormatSource(DesktopPixelFormatSource source) {
    desktopFormatSource.store(source);
}

std::uint32_t DesktopPixelFormat() {
    const DesktopPixelFormatSource source = desktopFormatSource.load();
    return source ? source() : 0;
}

HRESULT CFileImage::QueryInterface(std::uint32_t id, void** out) {
    if (id != InterfaceId::FileImage)
        return CImage::QueryInterface(id, out);
    if (out == nullptr)
        return E_POINTER;
    AddRef();
    *out = this;
    return S_OK;
}

std::int32_t CFileImage::SetPreferredFormats(std::uint32_t opaqueFormat, std::uint32_t alphaFormat) {
    m_opaqueFormat = opaqueFormat;
    m_alphaFormat = alphaFormat;
    return 1;
}

std::uint32_t CFileImage::GetPreferredFormat(std::uint32_t alpha) const {
    const std::uint32_t chosen = alpha != 0 ? m_alphaFormat : m_opaqueFormat;
    if (chosen != 0)
        return chosen;
    const DesktopPixelFormatSource source = desktopFormatSource.load();
    return PixelFormatWithAlpha(source ? source() : 0, alpha != 0);
}

bool CFileImage::LoadFromFile(const char16_t* path, IImageFile* imageFile) {
    ClearImageFailure();
    if (imageFile == nullptr)
        SetImageFailure(ImageFailure::FileNotOpened, "no image reader is given");
    if (imageFile == nullptr || !imageFile->LoadFromFile(path) || !LoadFromImageFile(path, imageFile)) {
        ReportLoadFailure(path);
        return false;
    }
    return true;
}

bool CFileImage::LoadFromFileWithCallbacks(const char16_t* path, const FileIoCallbacks* callbacks,
                                           IImageFile* imageFile) {
    if (callbacks == nullptr || imageFile == nullptr)
        return LoadFromFile(path, imageFile);
    FileIoCallbacks saved{};
    imageFile->GetFileCallbacks(&saved);
    imageFile->SetFileCallbacks(callbacks);
    const bool ok = LoadFromFile(path, imageFile);
    imageFile->SetFileCallbacks(&saved);
    return ok;
}

bool CFileImage::LoadFromMemory(const char16_t* name, const void* data, std::uint64_t size, IImageFile* imageFile) {
    ClearImageFailure();
    if (imageFile == nullptr)
        SetImageFailure(ImageFailure::FileNotOpened, "no image reader is given");
    if (imageFile == nullptr || !imageFile->LoadFromMemory(data, size) || !LoadFromImageFile(name, imageFile)) {
        ReportLoadFailure(name);
        return false;
    }
    return true;
}

bool CFileImage::LoadFromImageFile(const char16_t* name, IImageFile* imageFile) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bits = 0;
    imageFile->GetSize(&width, &height);
    imageFile->GetBitCount(&bits);
    std::int32_t created = 0;
    if (bits == 8)
        created = CreateWithFormat(width, height, PixelFormat::A8);
    else if (bits == 16 || bits == 24)
        created = Create(width, height, 0);
    else if (bits == 32)
        created = Create(width, height, 1);
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        SetImageFailure(ImageFailure::UnsupportedDepth,
                        std::to_string(bits) + " bits per pixel is not a depth images take (8, 16, 24 or 32)");
        return false;
    }
    if (created == 0) {
        SetImageFailure(ImageFailure::OutOfMemory, "the image's pixels cannot be made");
        return false;
    }
    CImageLock lock(this);
    if (!lock.IsLocked()) {
        SetImageFailure(ImageFailure::NotCopied, "the image cannot be locked");
        return false;
    }
    if (!imageFile->CopyToImage(&m_desc)) {
        SetImageFailure(ImageFailure::NotCopied);
        return false;
    }
    imageFile->Release();
    std::size_t i = 0;
    for (; name != nullptr && i < 511 && name[i] != 0; ++i)
        m_sourceName[i] = name[i];
    m_sourceName[i] = 0;
    imageFile->GetFileCallbacks(&m_sourceCallbacks);
    return true;
}

bool CFileImage::Save(std::uint32_t kind, const char16_t* path, const void* extra, std::uint32_t count) {
    CImageLock lock(this);
    if (!lock.IsLocked())
        return false;
    return SaveImageAs(kind, path, m_desc, extra, count);
}

bool CFileImage::SaveBmp(const char16_t* path) {
    return Save(ImageFileKind::Bmp, path, nullptr, 0);
}

bool CFileImage::SavePng(const char16_t* path, const char* texts, std::uint32_t textCount) {
    return Save(ImageFileKind::Png, path, texts, textCount);
}

bool CFileImage::SaveGbcf(const char16_t* path, const void* extraData, std::uint32_t extraSize) {
    return Save(ImageFileKind::Gbcf, path, extraData, extraSize);
}
