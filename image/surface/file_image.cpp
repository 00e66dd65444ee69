/*
 * Loads pictures into an image's pixels, at once or through a decode put off to a small thread
 * pool, saves them, and reports failed loads to one registered sink. A deferred load reads and
 * checks the file on the calling thread, makes the pixels, then shares a CPendingPixels between
 * the image and a pool task; whichever thread claims it first decodes. Anyone who needs the pixels
 * must first go through FinishPendingPixels. Failures on a decoding thread are queued in the
 * sink's slot until the thread that registered the sink collects them.
 */
#include "image/surface/file_image.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/threads/task_pool.h"
#include "image/file/image_failure.h"
#include "image/file/image_file.h"
#include "image/surface/pixel_convert.h"
#include "image/surface/pixel_format.h"
#include "platform/os/native_thread.h"

namespace {
std::atomic<DesktopPixelFormatSource> desktopFormatSource{nullptr};

// m_mutex guards all the other fields. m_thread is the thread that registered the sink, and queued
// failures are delivered there.
struct FailureSinkSlot {
    std::mutex m_mutex;
    ImageLoadFailureSink m_sink = nullptr;
    void* m_context = nullptr;
    std::thread::id m_thread;
    // Put-off decodes that failed, told on the sink's thread.
    std::vector<std::pair<std::u16string, std::u16string>> m_late;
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
        // The sink is copied under the lock and called after it is released, so a sink that
        // changes the registration or starts another load does not deadlock on this mutex.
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

std::atomic<DeferredDecodeHook> deferredDecodeHook{nullptr};

// Called on the decoding thread: the reason is this thread's record.
void QueueLateFailure(const std::u16string& name) {
    const ImageFailureRecord& record = LastImageFailure();
    const std::string text = record.code == ImageFailure::None ? "the picture cannot be read" : record.text;
    FailureSinkSlot& slot = FailureSink();
    std::lock_guard<std::mutex> lock(slot.m_mutex);
    // Without a sink nothing is queued, so the list cannot grow with no one to empty it.
    if (slot.m_sink != nullptr)
        slot.m_late.emplace_back(name, std::u16string(text.begin(), text.end()));
}

// A decode holds a whole decoded copy of its picture until it is copied into
// the pixels. The decodes under way hold at most about a full-screen
// picture's worth of copies together, or one larger one alone, so a scene's
// loads peak as when they were decoded one by one.
constexpr std::uint64_t kDecodeBudgetBytes = std::uint64_t{8} << 20;

// Holds a part of the shared decode budget for its lifetime; the constructor blocks until that
// part fits. A thread must not take a second share while it holds one, or it could wait for
// itself.
class CDecodeBudgetShare {
public:
    explicit CDecodeBudgetShare(std::uint64_t bytes) : m_bytes(bytes) {
        Budget& budget = Shared();
        std::unique_lock<std::mutex> lock(budget.mutex);
        // The budget is 8388608 bytes. Two 1024 x 1024 pictures at 4 bytes a pixel fill it, and a
        // third waits. A 2048 x 2048 picture needs 16777216 and would wait forever without the
        // inUse == 0 case, which lets it run alone.
        budget.freed.wait(lock, [&] { return budget.inUse == 0 || budget.inUse + m_bytes <= kDecodeBudgetBytes; });
        budget.inUse += m_bytes;
    }
    ~CDecodeBudgetShare() {
        Budget& budget = Shared();
        {
            std::lock_guard<std::mutex> lock(budget.mutex);
            budget.inUse -= m_bytes;
        }
        // Waiters need different amounts, so all are woken: a single one might still not fit while
        // another would.
        budget.freed.notify_all();
    }
    CDecodeBudgetShare(const CDecodeBudgetShare&) = delete;
    CDecodeBudgetShare& operator=(const CDecodeBudgetShare&) = delete;

private:
    struct Budget {
        std::mutex mutex;
        std::condition_variable freed;
        std::uint64_t inUse = 0;
    };
    // Never destroyed: the pool's threads may still decode while statics end.
    static Budget& Shared() {
        static Budget* const budget = new Budget;
        return *budget;
    }

    std::uint64_t m_bytes;
};

// Up to two threads: enough to take a scene's pictures off the turn without
// crowding the raster workers.
CTaskThreadPool& DecodePool() {
    static CTaskThreadPool pool(platform::os::ProcessorCount() >= 2 ? 2 : 1);
    // A static initialiser runs once even when several threads arrive together. The result is not
    // acted on: a thread that waits for pixels decodes them itself if no worker has begun.
    static const bool started = pool.Start();
    (void)started;
    return pool;
}

} // namespace

// The bytes of one picture and where its pixels go. Whichever thread comes
// first runs the decode: a worker, or a thread that needs the pixels before
// a worker got to them.
class CPendingPixels {
public:
    // target is a copy of the descriptor, but its m_bits still points at the image's pixels, which
    // must stay in place until the decode has finished or been dropped.
    CPendingPixels(std::vector<std::uint8_t> bytes, const CImageDesc& target, const char16_t* name)
        : m_bytes(std::move(bytes)), m_target(target), m_name(name != nullptr ? name : u"") {}

    void Run() {
        // The exchange lets exactly one caller through. A later caller returns at once, perhaps
        // before the pixels are ready, so whoever needs them must call Wait.
        if (m_claimed.exchange(true, std::memory_order_acq_rel))
            return;
        // Counts 4 bytes a pixel whatever the target format, widened first so that the product
        // does not overflow 32 bits. The share is held until Run returns.
        const CDecodeBudgetShare share(std::uint64_t{m_target.m_width} * m_target.m_height * 4);
        if (const DeferredDecodeHook hook = deferredDecodeHook.load())
            hook();
        // The record belongs to the thread and may still hold an earlier picture's failure, which
        // QueueLateFailure would otherwise report for this one.
        ClearImageFailure();
        bool ok = false;
        {
            CImageFile file;
            // data() of an empty vector may be null, so an empty file is passed as a valid pointer
            // with size 0.
            std::uint8_t spare = 0;
            ok = file.LoadFromMemory(m_bytes.empty() ? &spare : m_bytes.data(), m_bytes.size());
            if (ok && !file.CopyToImage(&m_target)) {
                SetImageFailure(ImageFailure::NotCopied);
                ok = false;
            }
        }
        // A failed picture ends up all zero instead of partly decoded. Each row is cleared by its
        // pixel bytes alone, so padding between rows is not touched.
        if (!ok) {
            m_failed.store(true, std::memory_order_release);
            const std::uint64_t rowBytes =
                std::uint64_t{m_target.m_width} * PixelFormatBytesPerPixel(m_target.m_format);
            for (std::uint32_t y = 0; y < m_target.m_height; ++y)
                std::memset(m_target.m_bits + static_cast<std::int64_t>(y) * m_target.m_pitch, 0,
                            static_cast<std::size_t>(rowBytes));
            QueueLateFailure(m_name);
        }
        // clear() would keep the allocation, and this object lives on with the image, so the swap
        // frees the file's bytes now.
        std::vector<std::uint8_t>().swap(m_bytes);
        {
            // m_done changes under the mutex, so a waiter cannot test it, miss the notification
            // and then sleep forever. It is set after the pixels and m_failed, so a thread that
            // has waited sees the final result.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_finished.notify_all();
    }

    // Also false while the decode is still to come or under way, so the answer is final only after
    // Wait.
    bool Failed() const { return m_failed.load(std::memory_order_acquire); }

    // The pixels go unread: a decode not yet begun never runs (at exit the
    // thread that would run it may be taken apart already); one under way
    // is waited out.
    void Drop() {
        // Claiming without decoding turns the pool's later Run into a no-op, and setting m_done
        // lets a later Wait return.
        if (!m_claimed.exchange(true, std::memory_order_acq_rel)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
            return;
        }
        // The decode writes into the image's pixels, so the caller may not free them before it has
        // ended.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_finished.wait(lock, [this] { return m_done; });
    }

    // Decodes on this thread if nobody has begun; otherwise Run returns at once and the wait below
    // covers the other thread's work.
    void Wait() {
        Run();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_finished.wait(lock, [this] { return m_done; });
    }

private:
    std::vector<std::uint8_t> m_bytes;
    CImageDesc m_target;
    std::u16string m_name;
    // Goes from false to true once and is never reset, so one object serves one decode.
    std::atomic<bool> m_claimed{false};
    std::atomic<bool> m_failed{false};
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
};

namespace {

// Shares ownership of the record, so it stays valid when the image lets go of it before the pool
// reaches the task.
class CDecodeTask : public ITask {
public:
    explicit CDecodeTask(std::shared_ptr<CPendingPixels> pending) : m_pending(std::move(pending)) {}
    void Run() override { m_pending->Run(); }

private:
    std::shared_ptr<CPendingPixels> m_pending;
};

} // namespace

// The flag is cleared after the wait, so a thread that reads it as false finds finished pixels.
// m_pendingPixels is kept, since PixelsFailed still asks it for the outcome.
void CImage::FinishPendingPixels() const {
    if (m_pendingPixels != nullptr)
        m_pendingPixels->Wait();
    m_pixelsPending.store(false, std::memory_order_release);
    ReportDeferredImageFailures();
}

// LoadDeferred sets m_pendingPixels before the flag, so a raised flag means the pointer is valid.
void CImage::DropPendingPixels() {
    if (!m_pixelsPending.load(std::memory_order_acquire))
        return;
    m_pendingPixels->Drop();
    m_pixelsPending.store(false, std::memory_order_release);
}

bool CImage::PixelsFailed() const {
    return m_pendingPixels != nullptr && m_pendingPixels->Failed();
}

void ReportDeferredImageFailures() {
    ImageLoadFailureSink sink = nullptr;
    void* context = nullptr;
    std::vector<std::pair<std::u16string, std::u16string>> late;
    {
        FailureSinkSlot& slot = FailureSink();
        std::lock_guard<std::mutex> lock(slot.m_mutex);
        // On any other thread the queue is left alone for the thread that registered the sink.
        if (slot.m_late.empty() || (slot.m_sink != nullptr && slot.m_thread != std::this_thread::get_id()))
            return;
        sink = slot.m_sink;
        context = slot.m_context;
        // Takes the whole list in one step, so each failure is told once and the sink runs without
        // the lock.
        late.swap(slot.m_late);
    }
    if (sink == nullptr)
        return;
    for (const auto& [name, reason] : late)
        sink(context, name.c_str(), reason.c_str());
}

// The hook runs on the decoding thread, after the claim and the budget wait but before the bytes
// are decoded. Null turns it off.
void SetDeferredDecodeHook(DeferredDecodeHook hook) {
    deferredDecodeHook.store(hook);
}

// The calling thread becomes the one that receives queued failures; direct load failures are told
// on the loading thread. Replacing one sink by another keeps the queue, so the new sink gets what
// is waiting, while a null sink empties it.
void SetImageLoadFailureSink(ImageLoadFailureSink sink, void* context) {
    FailureSinkSlot& slot = FailureSink();
    std::lock_guard<std::mutex> lock(slot.m_mutex);
    slot.m_sink = sink;
    slot.m_context = sink != nullptr ? context : nullptr;
    slot.m_thread = std::this_thread::get_id();
    if (sink == nullptr)
        slot.m_late.clear();
}

void ClearImageLoadFailureSink(void* context) {
    FailureSinkSlot& slot = FailureSink();
    std::lock_guard<std::mutex> lock(slot.m_mutex);
    // Acts only on a matching context, so an owner that goes away late does not remove a sink
    // registered since by another.
    if (slot.m_context == context) {
        slot.m_sink = nullptr;
        slot.m_context = nullptr;
        slot.m_late.clear();
    }
}

void SetDesktopPixelFormatSource(DesktopPixelFormatSource source) {
    desktopFormatSource.store(source);
}

std::uint32_t DesktopPixelFormat() {
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // changes the source. Without a source the format is 0.
    const DesktopPixelFormatSource source = desktopFormatSource.load();
    return source ? source() : 0;
}

HRESULT CFileImage::QueryInterface(std::uint32_t id, void** out) {
    if (id != InterfaceId::FileImage)
        return CImage::QueryInterface(id, out);
    if (out == nullptr)
        return E_POINTER;
    // The caller receives its own reference and must release it.
    AddRef();
    *out = this;
    return S_OK;
}

// A format of 0 means no preference, and GetPreferredFormat then falls back to the desktop's. The
// values are stored unchecked.
std::int32_t CFileImage::SetPreferredFormats(std::uint32_t opaqueFormat, std::uint32_t alphaFormat) {
    m_opaqueFormat = opaqueFormat;
    m_alphaFormat = alphaFormat;
    return 1;
}

// A preferred format is returned exactly as set; the alpha adjustment applies just to the
// desktop's format.
std::uint32_t CFileImage::GetPreferredFormat(std::uint32_t alpha) const {
    const std::uint32_t chosen = alpha != 0 ? m_alphaFormat : m_opaqueFormat;
    if (chosen != 0)
        return chosen;
    const DesktopPixelFormatSource source = desktopFormatSource.load();
    return PixelFormatWithAlpha(source ? source() : 0, alpha != 0);
}

// With m_deferDecode set, true can mean merely that the file was read and passed the early checks;
// a later decode failure shows in PixelsFailed and reaches the sink through the queue.
bool CFileImage::LoadFromFile(const char16_t* path, IImageFile* imageFile) {
    ReportDeferredImageFailures();
    ClearImageFailure();
    if (imageFile == nullptr)
        SetImageFailure(ImageFailure::FileNotOpened, "no image reader is given");
    if (imageFile != nullptr && m_deferDecode) {
        if (LoadDeferred(path, imageFile))
            return true;
        ReportLoadFailure(path);
        return false;
    }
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
    // The reader's own callbacks return after success and failure alike. They return after the
    // load, so RecordSource stores the caller's callbacks; a deferred decode needs neither, as its
    // bytes are already read.
    imageFile->SetFileCallbacks(callbacks);
    const bool ok = LoadFromFile(path, imageFile);
    imageFile->SetFileCallbacks(&saved);
    return ok;
}

// Decodes at once even when m_deferDecode is set. name serves for the failure report and the
// recorded source, not for reading.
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

bool CFileImage::MakePixels(std::uint32_t width, std::uint32_t height, std::uint32_t bits) {
    std::int32_t created = 0;
    if (bits == 8)
        created = CreateWithFormat(width, height, PixelFormat::A8);
    else if (bits == 16 || bits == 24)
        created = Create(width, height, 0);
    else if (bits == 32)
        created = Create(width, height, 1);
    // Tested before created, which is also 0 for an unsupported depth, so a 4-bit picture is
    // reported as a wrong depth and not as lack of memory.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        SetImageFailure(ImageFailure::UnsupportedDepth,
                        std::to_string(bits) + " bits per pixel is not a depth images take (8, 16, 24 or 32)");
        return false;
    }
    if (created == 0) {
        SetImageFailure(ImageFailure::OutOfMemory, "the image's pixels cannot be made");
        return false;
    }
    return true;
}

// Keeps at most 511 characters and then a terminating zero, so a longer name is cut; a null name
// is stored as an empty one.
void CFileImage::RecordSource(const char16_t* name, IImageFile* imageFile) {
    std::size_t i = 0;
    for (; name != nullptr && i < 511 && name[i] != 0; ++i)
        m_sourceName[i] = name[i];
    m_sourceName[i] = 0;
    imageFile->GetFileCallbacks(&m_sourceCallbacks);
}

bool CFileImage::LoadFromImageFile(const char16_t* name, IImageFile* imageFile) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bits = 0;
    imageFile->GetSize(&width, &height);
    imageFile->GetBitCount(&bits);
    if (!MakePixels(width, height, bits))
        return false;
    // The lock must be held before m_desc is handed to the copy, and it is released on every
    // return below.
    CImageLock lock(this);
    if (!lock.IsLocked()) {
        SetImageFailure(ImageFailure::NotCopied, "the image cannot be locked");
        return false;
    }
    if (!imageFile->CopyToImage(&m_desc)) {
        SetImageFailure(ImageFailure::NotCopied);
        return false;
    }
    // RecordSource still asks the reader for its callbacks after this Release, so Release must
    // leave the reader usable.
    imageFile->Release();
    RecordSource(name, imageFile);
    return true;
}

// Reads the whole file on the calling thread, so a missing file fails here and not later. The
// checks before the task is posted aim to give the immediate answer that a direct load would.
bool CFileImage::LoadDeferred(const char16_t* path, IImageFile* imageFile) {
    FileIoCallbacks callbacks{};
    imageFile->GetFileCallbacks(&callbacks);
    std::vector<std::uint8_t> bytes;
    if (!ReadImageFileBytes(callbacks, path, bytes))
        return false;
    std::uint8_t spare = 0;
    const std::uint8_t* data = bytes.empty() ? &spare : bytes.data();
    BITMAPINFOHEADER header{};
    // Anything a cheap check doubts is decoded now, so that it answers now.
    if (!CheckImageStructure(data, bytes.size(), &header))
        return imageFile->LoadFromMemory(data, bytes.size()) && LoadFromImageFile(path, imageFile);
    const auto width = static_cast<std::uint32_t>(header.biWidth);
    const auto height = static_cast<std::uint32_t>(header.biHeight);
    if (!MakePixels(width, height, header.biBitCount))
        return false;
    CImageDesc target;
    {
        CImageLock lock(this);
        if (!lock.IsLocked()) {
            SetImageFailure(ImageFailure::NotCopied, "the image cannot be locked");
            return false;
        }
        target = m_desc;
        // The decode writes through this address after the lock has ended, so the pixels may not
        // move or go away before FinishPendingPixels or DropPendingPixels.
        target.m_bits = lock.GetBits();
        target.m_pitch = lock.GetPitch();
    }
    // The same refusal the copy would give, given now: one pixel converted.
    const std::uint32_t fileFormat = header.biBitCount == 8    ? PixelFormat::A8
                                     : header.biBitCount == 16 ? PixelFormat::R5G6B5
                                     : header.biBitCount == 24 ? PixelFormat::B8G8R8
                                                               : PixelFormat::A8R8G8B8;
    std::uint8_t from[4] = {};
    std::uint8_t to[16] = {};
    // A picture of height 0 may have no pixel address. A result of 0 from the one-pixel conversion
    // means this pair of formats is not supported.
    if ((height != 0 && target.m_bits == nullptr) || ConvertPixelRow(to, target.m_format, from, fileFormat, 1) == 0) {
        SetImageFailure(ImageFailure::NotCopied);
        return false;
    }
    imageFile->Release();
    RecordSource(path, imageFile);
    // The record and the flag are in place before the task is posted. The task holds its own
    // reference, and bytes is empty from here on because its storage has moved into the record.
    m_pendingPixels = std::make_shared<CPendingPixels>(std::move(bytes), target, path);
    m_pixelsPending.store(true, std::memory_order_release);
    DecodePool().PostTask(new CDecodeTask(m_pendingPixels));
    return true;
}

// Holds the lock while m_desc is written out. extra and count pass through unchanged: texts for
// PNG, a data block for GBCF, nothing for BMP.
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
