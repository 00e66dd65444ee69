// The caching loader over the headless graphics device: the size classes and
// their eviction, lookups by name, the surface and texture loads, the blank
// creations with screen-sized defaults, and the cache commands.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/errors/exception.h"
#include "files/loader/caching_loader.h"
#include "graphics/device/format_maps.h"
#include "graphics/images/offscreen_image.h"
#include "graphics/resources/mesh_object.h"
#include "graphics/resources/resource_factory.h"
#include "graphics/resources/texture.h"
#include "image/surface/file_image.h"
#include "state/history/read_history.h"
#include "tests/common/png_damage.h"
#include "tests/files/loader/loader_test_support.h"

namespace {

using loadertest::OpenCounter;
using loadertest::WritePng;

// An image that only reports a size: enough for the cache, which never
// looks at pixels.
class SizeOnlyImage : public CImage {
public:
    // Only the size in the description is set and no pixel storage is allocated, so even a 65536
    // by 65537 image costs nothing.
    SizeOnlyImage(std::uint32_t width, std::uint32_t height) { m_desc.SetSize(width, height); }
    // Deletes the object itself, so instances must come from new, as in MakeSizeOnly.
    std::int32_t Destroy() override {
        delete this;
        return 1;
    }
    bool Lock() override { return false; }
    std::int32_t Unlock() override { return 0; }
};

interface_ptr<CImage> MakeSizeOnly(std::uint32_t width, std::uint32_t height) {
    interface_ptr<CImage> image;
    // Attach takes over the reference the new object starts with, so the count is 1 while only
    // this holder has it. The reference count checks below build on that number.
    image.Attach(new SizeOnlyImage(width, height));
    return image;
}

// Tells a device image from a CPU image by asking for the interface, since both reach the tests as
// plain CImage pointers.
bool IsDeviceImage(CImage* image) {
    void* out = nullptr;
    if (image->QueryInterface(InterfaceId::DeviceImage, &out) < 0)
        return false;
    // A successful query hands out a reference of its own. Giving it back keeps the image's count
    // as it was before the question.
    static_cast<COffscreenImage*>(out)->Release();
    return true;
}

// Holds each decode put off by a load until opened; ten seconds at most.
struct HeldDecodes {
    std::mutex mutex;
    std::condition_variable opened;
    // Guarded by the mutex. It starts true, so a hook installed before any Set(false) lets decodes
    // through at once.
    bool open = true;

    // One instance for all, because the hook is a plain function and has no argument through which
    // it could be given its state.
    static HeldDecodes& Get() {
        static HeldDecodes held;
        return held;
    }
    static void Hold() {
        HeldDecodes& held = Get();
        std::unique_lock<std::mutex> lock(held.mutex);
        // The predicate is tested before sleeping, so an open gate costs no wait. The result is
        // ignored: after ten seconds the decode goes on anyway, and a test that never opens the
        // gate ends slowly instead of hanging.
        held.opened.wait_for(lock, std::chrono::seconds(10), [&] { return held.open; });
    }
    void Set(bool to) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Written under the mutex, so the change cannot fall between a waiter's test of the
            // flag and its sleep, where the notification would be lost.
            open = to;
        }
        // Wakes all waiters, as several decodes may be held at once. The lock is already dropped,
        // so they need not queue behind this thread.
        opened.notify_all();
    }
    // Opens from another thread after a while, so that a wait in this
    // thread is what lets the decode go on.
    std::thread OpenSoon() {
        // The caller must join the returned thread before it is destroyed or assigned to, since a
        // joinable std::thread ends the program in both cases. The captured object is the static
        // one and outlives the thread.
        return std::thread([this] {
            // Leaves the calling thread time to reach its wait, and is far below the ten seconds
            // after which Hold gives up by itself.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            Set(true);
        });
    }
};

// A picture whose every pixel differs from its neighbours'.
std::u16string WriteGradientPng(const std::string& name, std::uint32_t width, std::uint32_t height) {
    const std::u16string path = loadertest::LoaderPath(name);
    CMemoryImage image;
    EXPECT_TRUE(image.CreateWithFormat(width, height, PixelFormat::X8R8G8B8));
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // The right and bottom edges of a RECT are exclusive, so this covers one pixel: x 3, y
            // 2 gives {3, 2, 4, 3}.
            const RECT one{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + 1),
                           static_cast<LONG>(y + 1)};
            // The same formula as in GradientAt; change both together, or the pixel checks compare
            // against the wrong colours.
            image.FillRect(0xFF000000u | (x * 5 & 0xFF) << 16 | (y * 3 & 0xFF) << 8 | ((x ^ y) & 0xFF), &one);
        }
    EXPECT_TRUE(image.SavePng(path.c_str(), nullptr, 0));
    return path;
}

// Computes the colour WriteGradientPng stored at a pixel, so no source image has to be kept. At
// (60, 46) red is 300 & 255 = 0x2C, green is 138 = 0x8A and blue is 60 ^ 46 = 0x12, giving
// 0xFF2C8A12.
std::uint32_t GradientAt(std::uint32_t x, std::uint32_t y) {
    return 0xFF000000u | (x * 5 & 0xFF) << 16 | (y * 3 & 0xFF) << 8 | ((x ^ y) & 0xFF);
}

class CachingLoaderTest : public loadertest::LoaderContextTest {
protected:
    // The base set-up comes first, then the device, then the loader, whose loads look the device
    // up in the context and throw when there is none.
    void SetUp() override {
        LoaderContextTest::SetUp();
        AddGraphicsDevice();
        m_loader.Reset(new CCachingLoader);
        // GetSizeClass gives null until this has succeeded, and ClassOf and CountIn use its result
        // unchecked. A failure here keeps the test body from running.
        ASSERT_TRUE(m_loader->Initialize());
    }
    // The loader's cache holds device images, so it goes before the device.
    void TearDown() override {
        m_loader.Release();
        LoaderContextTest::TearDown();
    }

    // The class (0-4) holding an entry of that name, or -1.
    int ClassOf(const std::u16string& name) const {
        // Goes from the smallest class up, so a name held in several classes is reported with the
        // lowest of them.
        for (std::size_t i = 0; i < CCachingLoader::kSizeClassCount; ++i)
            if (m_loader->GetSizeClass(i)->Find(name) != nullptr)
                return static_cast<int>(i);
        return -1;
    }
    // The index must be below kSizeClassCount, because GetSizeClass returns null past the last
    // class.
    std::uint64_t CountIn(std::size_t i) const { return m_loader->GetSizeClass(i)->GetCount(); }
    CResourceFactory* Factory() { return Device().GetResourceFactory(); }

    smart_ptr<CCachingLoader> m_loader;
};

TEST_F(CachingLoaderTest, InitializeSetsTheClassTable) {
    // Each row gives the smallest and largest pixel count, the limit on entries and the limit on
    // the sum of their pixels. The ranges overlap: 10,000 to 19,200 pixels fit both class 1 and
    // class 2, so the order of the classes matters.
    const std::uint64_t rows[5][4] = {{0, 2500, 80, 54000},
                                      {2500, 19200, 25, 384000},
                                      {10000, 307200, 12, 2457600},
                                      {307200, 1048576, 8, 6291456},
                                      {1048576, 16777216, 3, 12582912}};
    for (std::size_t i = 0; i < 5; ++i) {
        const CCacheSizeClass* c = m_loader->GetSizeClass(i);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->GetSmallestPixelCount(), rows[i][0]) << i;
        EXPECT_EQ(c->GetLargestPixelCount(), rows[i][1]) << i;
        EXPECT_EQ(c->GetCountLimit(), rows[i][2]) << i;
        EXPECT_EQ(c->GetPixelLimit(), rows[i][3]) << i;
        EXPECT_EQ(c->GetCount(), 0u);
        EXPECT_EQ(c->GetMostRecent(), nullptr);
        EXPECT_EQ(c->GetLeastRecent(), nullptr);
    }
    EXPECT_EQ(m_loader->GetSizeClass(5), nullptr);

    // A second Initialize drops what was cached, releasing it.
    interface_ptr<CImage> image;
    m_loader->LoadImage(image, WritePng("drop.png", 10, 10));
    ASSERT_FALSE(image.IsEmpty());
    // One reference is the holder's and one is the cache's. After the second Initialize only the
    // holder's is left.
    EXPECT_EQ(image->GetRefCount(), 2);
    ASSERT_TRUE(m_loader->Initialize());
    EXPECT_EQ(image->GetRefCount(), 1);
    EXPECT_EQ(CountIn(0), 0u);
}

TEST_F(CachingLoaderTest, BeforeInitializeNothingIsCached) {
    CCachingLoader fresh;
    // Without classes there is nowhere to keep an image, so each of the two loads below builds its
    // own.
    EXPECT_EQ(fresh.GetSizeClass(0), nullptr);
    const std::u16string path = WritePng("early.png", 10, 10);
    interface_ptr<CImage> a, b;
    fresh.LoadImage(a, path);
    fresh.LoadImage(b, path);
    ASSERT_FALSE(a.IsEmpty());
    EXPECT_NE(a.GetPointer(), b.GetPointer());
    // With no classes to search, expiring a name answers false and does not fail.
    EXPECT_FALSE(fresh.ExpireSurface(path));
}

TEST_F(CachingLoaderTest, ImagesGoToTheFirstClassThatFits) {
    const struct {
        std::uint32_t width, height;
        int sizeClass;
    } cases[] = {
        {50, 50, 0},     // 2,500: both classes 0 and 1 hold it
        {41, 61, 1},     // 2,501
        {100, 100, 1},   // 10,000: class 2's lower bound, class 1 first
        {160, 120, 1},   // 19,200
        {7, 2743, 2},    // 19,201
        {640, 480, 2},   // 307,200
        {641, 480, 3},   // 307,680
        {1024, 1024, 3}, // 1,048,576
        {1025, 1024, 4}, // 1,049,600
    };
    for (const auto& c : cases) {
        // Each size gets a name of its own, so that no case is answered by the image of an earlier
        // one.
        const std::string name = "fit" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".png";
        const std::u16string path = WritePng(name, c.width, c.height);
        interface_ptr<CImage> image;
        m_loader->LoadImage(image, path);
        ASSERT_FALSE(image.IsEmpty()) << name;
        EXPECT_EQ(ClassOf(path), c.sizeClass) << name;
        const CacheEntry* entry = m_loader->GetSizeClass(static_cast<std::size_t>(c.sizeClass))->Find(path);
        ASSERT_NE(entry, nullptr);
        // The width is widened before the multiplication, so the expected product is computed in
        // 64 bits like the stored count.
        EXPECT_EQ(entry->pixelCount, std::uint64_t{c.width} * c.height);
        // The cache shares the very image it hands out and makes no copy of it.
        EXPECT_EQ(entry->object.GetPointer(), image.GetPointer());
    }
}

TEST_F(CachingLoaderTest, PixelCountsBeyondThirtyTwoBitsAndTheTopBound) {
    const struct {
        std::uint32_t width, height;
        int sizeClass;
    } cases[] = {
        {4096, 4096, 4},    // 16,777,216: the top bound, alone above class 4's pixel limit
        {4097, 4096, -1},   // above every class
        {65536, 65536, -1}, // 2^32: would wrap to 0 in 32 bits
        {65536, 65537, -1}, // would wrap to 65,536
        {0, 100, 0},
    };
    for (const auto& c : cases) {
        // Real images of these sizes are out of reach: 65536 by 65536 at four bytes a pixel would
        // need 16 GiB.
        interface_ptr<CImage> image = MakeSizeOnly(c.width, c.height);
        const std::u16string name = u"size-only";
        // True does not mean that the image stayed cached. It is also the answer for sizes above
        // every class and for the entry that evicts itself.
        EXPECT_TRUE(m_loader->Insert(name, image.GetPointer()));
        // The one entry of class 4 that is above its pixel limit evicts
        // itself at once: nothing stays cached.
        EXPECT_EQ(ClassOf(name), c.sizeClass == 4 ? -1 : c.sizeClass) << c.width << "x" << c.height;
        // Only the image with zero pixels stays, so only it has the cache's reference besides
        // ours.
        EXPECT_EQ(image->GetRefCount(), c.sizeClass == 0 ? 2 : 1);
        // The name is used again in the next round, so a cached entry has to go first or ClassOf
        // would find the old one.
        m_loader->ExpireSurface(name);
    }
    EXPECT_FALSE(m_loader->Insert(u"null", nullptr));
}

TEST_F(CachingLoaderTest, EntryAbovePixelLimitPushesOutItsWholeClass) {
    // Each has 4,194,304 pixels. Together they make 8,388,608, which is below class 4's limit of
    // 12,582,912, so both stay.
    interface_ptr<CImage> a = MakeSizeOnly(2048, 2048), b = MakeSizeOnly(2048, 2048);
    m_loader->Insert(u"a", a.GetPointer());
    m_loader->Insert(u"b", b.GetPointer());
    EXPECT_EQ(CountIn(4), 2u);
    interface_ptr<CImage> huge = MakeSizeOnly(4096, 4096);
    // The total rises to 25,165,824. Dropping a leaves 20,971,520 and dropping b leaves
    // 16,777,216, still above 12,582,912, so the new entry goes as well.
    m_loader->Insert(u"huge", huge.GetPointer());
    EXPECT_EQ(CountIn(4), 0u);
    // The running total and both ends of the list must return to their empty state, or later
    // insertions would evict too early or follow entries that are gone.
    EXPECT_EQ(m_loader->GetSizeClass(4)->GetPixelTotal(), 0u);
    EXPECT_EQ(m_loader->GetSizeClass(4)->GetMostRecent(), nullptr);
    EXPECT_EQ(m_loader->GetSizeClass(4)->GetLeastRecent(), nullptr);
    EXPECT_EQ(a->GetRefCount(), 1);
}

TEST_F(CachingLoaderTest, TheEightyFirstSmallImageEvictsTheLeastRecent) {
    std::vector<std::u16string> paths;
    for (int i = 0; i < 83; ++i)
        paths.push_back(WritePng("small" + std::to_string(i) + ".png", 10, 10));
    // Users keep what the cache lets go: the first image is held here.
    interface_ptr<CImage> image, first;
    // Each load into the shared holder lets go of the image before it, so of the earlier images
    // only the first has a user besides the cache.
    for (int i = 0; i < 80; ++i)
        m_loader->LoadImage(i == 0 ? first : image, paths[i]);
    EXPECT_EQ(CountIn(0), 80u);
    // 80 images of 100 pixels are far below the class's limit of 54,000 pixels, so it is the count
    // limit of 80 that evicts in this test.
    EXPECT_EQ(m_loader->GetSizeClass(0)->GetPixelTotal(), 8000u);

    m_loader->LoadImage(image, paths[80]);
    EXPECT_EQ(CountIn(0), 80u);
    EXPECT_EQ(ClassOf(paths[0]), -1);
    EXPECT_EQ(ClassOf(paths[80]), 0);
    ASSERT_FALSE(first.IsEmpty());
    // Eviction gives up only the cache's reference. The image lives on through ours, and its size
    // can still be read.
    EXPECT_EQ(first->GetRefCount(), 1);
    std::uint32_t w = 0, h = 0;
    first->GetSize(&w, &h);
    EXPECT_EQ(w, 10u);

    // A lookup of the now oldest moves it to the front: the next one goes
    // instead, and the looked-up image was not read again.
    const int opens = OpenCounter::Count(paths[1]);
    m_loader->LoadImage(image, paths[1]);
    EXPECT_EQ(OpenCounter::Count(paths[1]), opens);
    EXPECT_EQ(m_loader->GetSizeClass(0)->GetMostRecent()->name, paths[1]);
    // After the lookup the entries from the oldest on are 2, 3, 4 and so forth, so this insertion
    // removes 2 and leaves 3 as the least recent.
    m_loader->LoadImage(image, paths[81]);
    EXPECT_EQ(ClassOf(paths[1]), 0);
    EXPECT_EQ(ClassOf(paths[2]), -1);
    EXPECT_EQ(m_loader->GetSizeClass(0)->GetLeastRecent()->name, paths[3]);
}

TEST_F(CachingLoaderTest, TheSeventhMegapixelImagePassesThePixelLimit) {
    std::vector<std::u16string> paths;
    // 1024 by 1024 is exactly class 3's upper bound, which is inclusive. Class 4 begins at the
    // same count, but the lower class is tried first.
    for (int i = 0; i < 8; ++i)
        paths.push_back(WritePng("mega" + std::to_string(i) + ".png", 1024, 1024));
    interface_ptr<CImage> image;
    for (int i = 0; i < 6; ++i)
        m_loader->LoadImage(image, paths[i]);
    EXPECT_EQ(CountIn(3), 6u);
    EXPECT_EQ(m_loader->GetSizeClass(3)->GetPixelTotal(), 6291456u); // at the limit, not above
    // Seven images make 7,340,032 pixels, above the limit of 6,291,456, so the oldest goes. The
    // count limit of 8 is not reached and plays no part.
    m_loader->LoadImage(image, paths[6]);
    EXPECT_EQ(CountIn(3), 6u);
    EXPECT_EQ(ClassOf(paths[0]), -1);
    EXPECT_EQ(ClassOf(paths[6]), 3);
    // A lookup saves the oldest from the next eviction.
    m_loader->LoadImage(image, paths[1]);
    // Image 1 was the oldest until the lookup moved it to the front, so image 2 is evicted in its
    // place.
    m_loader->LoadImage(image, paths[7]);
    EXPECT_EQ(ClassOf(paths[1]), 3);
    EXPECT_EQ(ClassOf(paths[2]), -1);
}

TEST_F(CachingLoaderTest, AnImageAboveEveryClassIsReturnedButNotCached) {
    // 16,800,000 pixels, just above the 16,777,216 at which the largest class ends.
    const std::u16string path = WritePng("huge.png", 4000, 4200);
    interface_ptr<CImage> image;
    m_loader->LoadImage(image, path);
    ASSERT_FALSE(image.IsEmpty());
    std::uint32_t w = 0, h = 0;
    image->GetSize(&w, &h);
    EXPECT_EQ(w, 4000u);
    EXPECT_EQ(h, 4200u);
    EXPECT_EQ(ClassOf(path), -1);
    // The holder has the only reference, so an image this large is freed as soon as its user lets
    // go.
    EXPECT_EQ(image->GetRefCount(), 1);
}

TEST_F(CachingLoaderTest, TwoLoadsOfOneNameReadTheFileOnce) {
    const std::u16string path = WritePng("once.png", 30, 20);
    interface_ptr<CImage> a, b;
    m_loader->LoadImage(a, path);
    m_loader->LoadImage(b, path);
    ASSERT_FALSE(a.IsEmpty());
    EXPECT_EQ(a.GetPointer(), b.GetPointer());
    EXPECT_EQ(OpenCounter::Count(path), 1);
    // The image prefers the device's texture formats.
    EXPECT_EQ(a->GetFormat(), PixelFormat::X8R8G8B8);

    const std::u16string surfacePath = WritePng("once-surface.png", 30, 20);
    interface_ptr<COffscreenImage> s, t;
    m_loader->LoadSurface(s, surfacePath);
    m_loader->LoadSurface(t, surfacePath);
    ASSERT_FALSE(s.IsEmpty());
    EXPECT_EQ(s.GetPointer(), t.GetPointer());
    EXPECT_EQ(OpenCounter::Count(surfacePath), 1);
    // Names compare exactly: another spelling of the same file is read again.
    std::u16string upper = surfacePath;
    // The path now ends in .pnG, which misses the cache. Where the file system tells the cases
    // apart the load leaves t empty, otherwise t gets a new surface; both differ from s.
    upper.back() = u'G';
    m_loader->LoadSurface(t, upper);
    EXPECT_NE(s.GetPointer(), t.GetPointer());
}

TEST_F(CachingLoaderTest, EmptyAndMissingNamesGiveEmptyHolders) {
    // The holder starts out filled, to show that a load without a name empties it and does not
    // leave the old image in place.
    interface_ptr<CImage> image = MakeSizeOnly(1, 1);
    m_loader->LoadImage(image, u"");
    EXPECT_TRUE(image.IsEmpty());
    interface_ptr<COffscreenImage> surface;
    m_loader->LoadSurface(surface, u"");
    EXPECT_TRUE(surface.IsEmpty());
    // An empty name is turned away before any file is opened.
    EXPECT_TRUE(OpenCounter::Opens().empty());

    const std::u16string missing = loadertest::LoaderPath("missing.png");
    m_loader->LoadImage(image, missing);
    EXPECT_TRUE(image.IsEmpty());
    m_loader->LoadSurface(surface, missing);
    EXPECT_TRUE(surface.IsEmpty());
    interface_ptr<CTextureBase> texture;
    m_loader->LoadTexture(texture, missing, 1);
    EXPECT_TRUE(texture.IsEmpty());
    // Failed loads leave no half-made surface behind in the factory.
    EXPECT_EQ(Factory()->GetImageCount(), 0u);
    EXPECT_EQ(ClassOf(missing), -1);

    // A file that is not an image.
    const auto text = loadertest::LoaderTempDir() / "notes.png";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the load reads it.
    std::ofstream(text) << "not a picture";
    m_loader->LoadImage(image, platform::os::FromSystemPath(text.string()));
    EXPECT_TRUE(image.IsEmpty());
}

TEST_F(CachingLoaderTest, LoadSurfaceSkipsACpuImageOfTheSameName) {
    const std::u16string path = WritePng("both.png", 40, 40);
    interface_ptr<CImage> image;
    m_loader->LoadImage(image, path);
    ASSERT_FALSE(image.IsEmpty());
    EXPECT_FALSE(IsDeviceImage(image.GetPointer()));

    interface_ptr<COffscreenImage> surface;
    m_loader->LoadSurface(surface, path);
    ASSERT_FALSE(surface.IsEmpty());
    EXPECT_NE(static_cast<CImage*>(surface.GetPointer()), image.GetPointer());
    // The name was already cached, but only with a CPU image, so the surface load had to read the
    // file a second time.
    EXPECT_EQ(OpenCounter::Count(path), 2);
    EXPECT_EQ(CountIn(0), 2u); // both under one name
    EXPECT_EQ(surface->GetRefCount(), 2);

    // The surface is found from now on; the CPU image stays cached.
    interface_ptr<COffscreenImage> again;
    m_loader->LoadSurface(again, path);
    EXPECT_EQ(again.GetPointer(), surface.GetPointer());
    EXPECT_EQ(OpenCounter::Count(path), 2);
    // Still the cache's reference and ours: adding the surface did not replace the entry of the
    // same name.
    EXPECT_EQ(image->GetRefCount(), 2);

    // GetSurfaceImage gives the same surface in an image holder.
    interface_ptr<CImage> viewed;
    m_loader->GetSurfaceImage(viewed, path);
    EXPECT_EQ(viewed.GetPointer(), static_cast<CImage*>(surface.GetPointer()));
}

TEST_F(CachingLoaderTest, ExpireRemovesTheNameFromTheFirstClassOnly) {
    // The images have 100, 200 and 5,000 pixels, so the first two go to class 0 and the third to
    // class 1.
    interface_ptr<CImage> small = MakeSizeOnly(10, 10), twin = MakeSizeOnly(20, 10), middle = MakeSizeOnly(100, 50);
    const std::u16string name = u"shared-name";
    m_loader->Insert(name, small.GetPointer());
    // Insert adds a second entry and does not replace the first, so one name can occur several
    // times in a class.
    m_loader->Insert(name, twin.GetPointer());
    // The same image is now cached under two names, and each entry holds its own reference to it.
    m_loader->Insert(u"other", twin.GetPointer());
    m_loader->Insert(name, middle.GetPointer());
    EXPECT_EQ(CountIn(0), 3u);
    EXPECT_EQ(CountIn(1), 1u);

    EXPECT_TRUE(m_loader->ExpireSurface(name));
    EXPECT_EQ(CountIn(0), 1u); // both entries of the name, not the other
    // What is left is the 200 pixels of the entry named "other".
    EXPECT_EQ(m_loader->GetSizeClass(0)->GetPixelTotal(), 200u);
    EXPECT_EQ(CountIn(1), 1u);
    EXPECT_EQ(small->GetRefCount(), 1);
    // Ours and that of the entry named "other"; the reference of the expired entry is gone.
    EXPECT_EQ(twin->GetRefCount(), 2);

    // Class 0 no longer has the name, so the search now reaches class 1. Removing a name
    // everywhere takes repeated calls until the answer is false.
    EXPECT_TRUE(m_loader->ExpireSurface(name));
    EXPECT_EQ(CountIn(1), 0u);
    EXPECT_FALSE(m_loader->ExpireSurface(name));
    EXPECT_FALSE(m_loader->ExpireSurface(u"SHARED-NAME"));
}

TEST_F(CachingLoaderTest, CacheSurfaceLoadsAndKeeps) {
    EXPECT_FALSE(m_loader->CacheSurface(loadertest::LoaderPath("missing.png")));
    EXPECT_FALSE(m_loader->CacheSurface(u""));

    const std::u16string path = WritePng("cached.png", 64, 32);
    // The surface is 2,048 pixels, so it lands in class 0. No holder gets it here, and the cache's
    // reference alone keeps it until the later load.
    EXPECT_TRUE(m_loader->CacheSurface(path));
    EXPECT_EQ(ClassOf(path), 0);
    EXPECT_EQ(OpenCounter::Count(path), 1);
    interface_ptr<COffscreenImage> surface;
    m_loader->LoadSurface(surface, path);
    ASSERT_FALSE(surface.IsEmpty());
    EXPECT_EQ(OpenCounter::Count(path), 1);
    EXPECT_EQ(surface->GetRefCount(), 2); // the cache's and ours
    EXPECT_TRUE(m_loader->ExpireSurface(path));
    EXPECT_EQ(surface->GetRefCount(), 1);
}

TEST_F(CachingLoaderTest, SurfaceLoadsAreForwardedDownTheChain) {
    smart_ptr<CFileHistory> history(new CFileHistory);
    m_loader->SetNext(history);
    const std::u16string surfacePath = WritePng("seen.png", 8, 8);
    const std::u16string imagePath = WritePng("unseen.png", 8, 8);
    interface_ptr<COffscreenImage> surface;
    m_loader->LoadSurface(surface, surfacePath);
    EXPECT_EQ(history->Contains(surfacePath), 1);
    interface_ptr<CImage> image;
    m_loader->LoadImage(image, imagePath);
    // Image loads do not tell the next loader about the name, unlike surface loads.
    EXPECT_EQ(history->Contains(imagePath), 0);
    // Textures load their surface the same way.
    const std::u16string texturePath = WritePng("texture.png", 16, 16);
    interface_ptr<CTextureBase> texture;
    m_loader->LoadTexture(texture, texturePath, 1);
    EXPECT_FALSE(texture.IsEmpty());
    EXPECT_EQ(history->Contains(texturePath), 1);
    m_loader->ClearNext();
}

TEST_F(CachingLoaderTest, LoadTextureMakesOneTextureOrLetsTheFactoryChoose) {
    const std::u16string path = WritePng("tex.png", 100, 60);
    interface_ptr<CTextureBase> single, fitted;
    // The last argument asks for one single texture with 1 and leaves the choice of the kind to
    // the factory with 0.
    m_loader->LoadTexture(single, path, 1);
    ASSERT_FALSE(single.IsEmpty());
    void* view = nullptr;
    ASSERT_GE(single->QueryInterface(InterfaceId::SingleTexture, &view), 0);
    // Gives back the reference the query handed out, through the common base since only the count
    // matters here.
    static_cast<CRefObject*>(view)->Release();
    std::uint32_t w = 0, h = 0;
    single->GetImageSize(&w, &h);
    // The image size is that of the picture, 100 by 60, whatever size the device texture behind it
    // has.
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 60u);
    m_loader->LoadTexture(fitted, path, 0);
    ASSERT_FALSE(fitted.IsEmpty());
    EXPECT_NE(fitted.GetPointer(), single.GetPointer());
    // The surface was loaded once and stays cached; the textures are not.
    EXPECT_EQ(OpenCounter::Count(path), 1);
    // The cached surface has 6,000 pixels, which puts it in class 1. It serves both textures.
    EXPECT_EQ(ClassOf(path), 1);
    EXPECT_EQ(CountIn(1), 1u);
}

TEST_F(CachingLoaderTest, ZeroSizesTakeTheScreenSize) {
    const struct {
        std::uint32_t width, height, expectWidth, expectHeight;
    } cases[] = {
        {0, 100, kScreenWidth, 100},
        {50, 0, 50, kScreenHeight},
        {0, 0, kScreenWidth, kScreenHeight},
        {17, 9, 17, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        interface_ptr<COffscreenImage> surface;
        // Each zero dimension is replaced on its own: 0 by 100 becomes the screen's width by 100.
        m_loader->CreateSurface(surface, c.width, c.height, 0);
        ASSERT_FALSE(surface.IsEmpty());
        std::uint32_t w = 0, h = 0;
        surface->GetSize(&w, &h);
        EXPECT_EQ(w, c.expectWidth);
        EXPECT_EQ(h, c.expectHeight);
        EXPECT_TRUE(surface->IsSystemMemory());
        EXPECT_EQ(surface->GetD3DFormat(), Factory()->GetTextureFormat(0));

        interface_ptr<CTextureBase> texture;
        for (std::uint32_t single = 0; single < 2; ++single) {
            // The holder is used again for each creation, which replaces the texture made before
            // it.
            m_loader->CreateTexture(texture, c.width, c.height, single, 1);
            ASSERT_FALSE(texture.IsEmpty());
            texture->GetImageSize(&w, &h);
            EXPECT_EQ(w, c.expectWidth);
            EXPECT_EQ(h, c.expectHeight);
            m_loader->CreateAlphaTexture(texture, c.width, c.height, single);
            ASSERT_FALSE(texture.IsEmpty());
            texture->GetImageSize(&w, &h);
            EXPECT_EQ(w, c.expectWidth);
            EXPECT_EQ(texture->GetFormat(), D3DFMT_A8);
        }
        m_loader->CreateRenderTexture(texture, c.width, c.height, 0);
        ASSERT_FALSE(texture.IsEmpty());
        texture->GetImageSize(&w, &h);
        EXPECT_EQ(h, c.expectHeight);
    }
    // Nothing made is cached.
    for (std::size_t i = 0; i < CCachingLoader::kSizeClassCount; ++i)
        EXPECT_EQ(CountIn(i), 0u);
}

TEST_F(CachingLoaderTest, CreationsFollowTheFactory) {
    interface_ptr<COffscreenImage> surface;
    m_loader->CreateSurface(surface, 8, 8, 1);
    ASSERT_FALSE(surface.IsEmpty());
    // The last argument of CreateSurface picks the entry in the factory's list of texture formats:
    // 1 here, 0 in the test above.
    EXPECT_EQ(surface->GetD3DFormat(), Factory()->GetTextureFormat(1));
    // Only ours: a created surface has no name and never enters the cache.
    EXPECT_EQ(surface->GetRefCount(), 1);
    interface_ptr<CImage> asImage;
    m_loader->CreateSurfaceImage(asImage, 0, 0, 0);
    ASSERT_FALSE(asImage.IsEmpty());
    EXPECT_TRUE(IsDeviceImage(asImage.GetPointer()));

    // Render textures carry the factory's current filters.
    Factory()->SetFilterLevels(1, 1);
    interface_ptr<CTextureBase> target;
    m_loader->CreateRenderTexture(target, 32, 32, 1);
    ASSERT_FALSE(target.IsEmpty());
    EXPECT_EQ(target->GetRenderState().GetWord(kMinFilterWord), Factory()->GetMinFilter(0));
    EXPECT_EQ(target->GetRenderState().GetWord(kMagFilterWord), Factory()->GetMagFilter(0));

    // Adopting gives a second texture the factory keeps.
    interface_ptr<CTextureBase> source, copy;
    m_loader->CreateTexture(source, 16, 16, 1, 0);
    ASSERT_FALSE(source.IsEmpty());
    // Counted after the source was made, so the difference below comes from the adoption alone.
    const std::size_t kept = Factory()->GetObjectCount();
    m_loader->AdoptDeviceObject(copy, source.GetPointer());
    ASSERT_FALSE(copy.IsEmpty());
    EXPECT_NE(copy.GetPointer(), source.GetPointer());
    EXPECT_EQ(Factory()->GetObjectCount(), kept + 1);
    // A null source empties the holder, so the earlier copy is not mistaken for a result.
    m_loader->AdoptDeviceObject(copy, nullptr);
    EXPECT_TRUE(copy.IsEmpty());

    // Memory images prefer the pixel formats of the texture formats.
    interface_ptr<CMemoryImage> memory;
    m_loader->CreateMemoryImage(memory);
    ASSERT_FALSE(memory.IsEmpty());
    EXPECT_EQ(memory->GetPreferredFormat(0), D3DFormatToPixelFormat(Factory()->GetTextureFormat(0)));
    EXPECT_EQ(memory->GetPreferredFormat(1), D3DFormatToPixelFormat(Factory()->GetTextureFormat(1)));
}

TEST_F(CachingLoaderTest, NeedsTheContextsGraphicsDevice) {
    // Our holder keeps the device alive while the context is without it, so the same device can be
    // put back at the end.
    smart_ptr<CDirect3DDevice> device = m_context->m_graphicsDevice;
    m_context->m_graphicsDevice.Release();
    interface_ptr<COffscreenImage> surface;
    EXPECT_THROW(m_loader->CreateSurface(surface, 1, 1, 0), smart_ptr_exception);
    interface_ptr<CImage> image;
    // Without a device this throws instead of leaving the holder empty as a missing file does, so
    // callers can tell the two apart.
    EXPECT_THROW(m_loader->LoadImage(image, u"x.png"), smart_ptr_exception);
    EXPECT_NO_THROW(m_loader->LoadImage(image, u"")); // never reaches the device
    // Restored for the tear-down, which expects the context as SetUp left it.
    m_context->m_graphicsDevice = device;
}

TEST_F(CachingLoaderTest, MeshesComeFromTheFactoryUncached) {
    const auto path = loadertest::LoaderTempDir() / "cube.x";
    // The mesh is loaded from a copy in the temporary directory; overwriting lets the test run
    // again over an old copy.
    std::filesystem::copy_file(std::filesystem::path(MESH_FIXTURE_DIR) / "cube_materials.x", path,
                               std::filesystem::copy_options::overwrite_existing);
    const std::u16string name = platform::os::FromSystemPath(path.string());
    interface_ptr<CMeshObject> mesh;
    m_loader->LoadMesh(mesh, name);
    ASSERT_FALSE(mesh.IsEmpty());
    EXPECT_EQ(mesh->GetMaterialCount(), 3u);
    interface_ptr<CMeshObject> again;
    m_loader->LoadMesh(again, name);
    ASSERT_FALSE(again.IsEmpty());
    // Each load builds a new mesh, so changes to one do not show in the other.
    EXPECT_NE(again.GetPointer(), mesh.GetPointer());
    EXPECT_EQ(ClassOf(name), -1);

    m_loader->LoadMesh(mesh, u"");
    EXPECT_TRUE(mesh.IsEmpty());
    m_loader->LoadMesh(mesh, loadertest::LoaderPath("missing.x"));
    EXPECT_TRUE(mesh.IsEmpty());
}

// The pictures are decoded beside the call: a held decode does not hold
// the loads, which answer with the size at once, and the first use of the
// pixels (the image's or the device's own reads of the surface) waits.
TEST_F(CachingLoaderTest, PicturesDecodeBesideTheLoad) {
    const std::u16string cpuPath = WriteGradientPng("beside.png", 61, 47);
    const std::u16string surfacePath = WriteGradientPng("beside-surface.png", 61, 47);
    HeldDecodes& held = HeldDecodes::Get();
    // The hook and the closed gate must be in place before the first load, or its decode could
    // finish before anything holds it.
    SetDeferredDecodeHook(&HeldDecodes::Hold);
    held.Set(false);

    interface_ptr<CImage> a, b;
    m_loader->LoadImage(a, cpuPath);
    m_loader->LoadImage(b, cpuPath);
    ASSERT_FALSE(a.IsEmpty());
    EXPECT_EQ(a.GetPointer(), b.GetPointer());
    EXPECT_EQ(OpenCounter::Count(cpuPath), 1);
    std::uint32_t w = 0, h = 0;
    a->GetSize(&w, &h);
    EXPECT_EQ(w, 61u);
    EXPECT_EQ(h, 47u);
    // 61 by 47 is 2,867 pixels, class 1. The class is chosen from the size alone, so the entry is
    // cached while its decode is still held.
    EXPECT_EQ(ClassOf(cpuPath), 1);
    interface_ptr<COffscreenImage> surface;
    m_loader->LoadSurface(surface, surfacePath);
    ASSERT_FALSE(surface.IsEmpty());
    surface->GetSize(&w, &h);
    EXPECT_EQ(w, 61u);
    EXPECT_EQ(h, 47u);

    // Started just before the reads: the first GetPixelColor blocks this thread, and the opener is
    // what releases it.
    std::thread opener = held.OpenSoon();
    // Samples 10 rows by 9 columns, 90 pixels spread over the picture, so a decode that is only
    // partly done would show.
    for (std::uint32_t y = 0; y < 47; y += 5)
        for (std::uint32_t x = 0; x < 61; x += 7)
            ASSERT_EQ(a->GetPixelColor(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)), GradientAt(x, y))
                << x << "," << y;
    opener.join();

    // The device reads the surface without a lock of the image.
    held.Set(false);
    interface_ptr<COffscreenImage> second;
    // A new name is needed here, since the earlier surface is already decoded and would come back
    // from the cache without a wait.
    m_loader->LoadSurface(second, WriteGradientPng("beside-device.png", 61, 47));
    ASSERT_FALSE(second.IsEmpty());
    // Assigning to the thread object is allowed only because it was joined above.
    opener = held.OpenSoon();
    IDirect3DSurface9* raw = second->GetSurface();
    ASSERT_NE(raw, nullptr);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(raw->LockRect(&locked, nullptr, 0), D3D_OK);
    // Row 46 is the last one. The step is the pitch and not 61 * 4, because the device may pad its
    // rows.
    const auto* row = static_cast<const std::uint8_t*>(locked.pBits) + 46 * locked.Pitch;
    // Pixel 60 begins at byte 240 and lies in memory as blue, green, red. The fourth byte is left
    // out, which is why the expected colour is masked to 24 bits.
    const std::uint32_t last =
        std::uint32_t{row[60 * 4]} | std::uint32_t{row[60 * 4 + 1]} << 8 | std::uint32_t{row[60 * 4 + 2]} << 16;
    raw->UnlockRect();
    opener.join();
    EXPECT_EQ(last, GradientAt(60, 46) & 0xFFFFFF);
    // The hook outlives the test, so it is taken out before other tests load pictures.
    SetDeferredDecodeHook(nullptr);
}

// An entry pushed out while its decode is held goes only once the decode
// has ended; the pictures still held here are whole.
TEST_F(CachingLoaderTest, EvictionWhileTheDecodeIsHeld) {
    std::vector<std::u16string> paths;
    // Picture i is filled with blue value i, so its pixels tell which file it came from.
    for (int i = 0; i < 81; ++i)
        paths.push_back(
            WritePng("held" + std::to_string(i) + ".png", 10, 10, 0xFF000000u | static_cast<std::uint32_t>(i)));
    HeldDecodes& held = HeldDecodes::Get();
    SetDeferredDecodeHook(&HeldDecodes::Hold);
    held.Set(false);
    interface_ptr<CImage> image, last;
    for (int i = 0; i < 80; ++i)
        m_loader->LoadImage(image, paths[i]);
    // The holder still has picture 79 from the last round. After this the cache alone holds all
    // 80.
    image.Release();
    // The opener must run before the next load, because destroying the evicted entry waits for its
    // held decode in this thread.
    std::thread opener = held.OpenSoon();
    // The first entry's only holder is the cache: it is destroyed here.
    m_loader->LoadImage(last, paths[80]);
    opener.join();
    EXPECT_EQ(ClassOf(paths[0]), -1);
    EXPECT_EQ(CountIn(0), 80u);
    ASSERT_FALSE(last.IsEmpty());
    // Picture 80 has blue 80, which is 0x50. Reading its last pixel shows that the eviction did
    // not disturb its decode.
    EXPECT_EQ(last->GetPixelColor(9, 9), 0xFF000050u);
    SetDeferredDecodeHook(nullptr);
}

// A gradient whose compressed data is damaged under CRCs that hold: only
// the decode itself finds it.
std::u16string WriteDamagedBodyPng(const std::string& name) {
    const std::u16string path = WriteGradientPng(name, 61, 47);
    std::ifstream in(platform::os::ToSystemPath(path.c_str()), std::ios::binary);
    // The empty braces make the default iterator, which marks the end of the stream, so the whole
    // file is read.
    std::vector<std::uint8_t> png(std::istreambuf_iterator<char>(in), {});
    // Closed before the same path is opened again for writing.
    in.close();
    EXPECT_TRUE(testcommon::DamagePngImageData(png));
    // The temporary stream is closed at the end of the statement, so the damaged file is complete
    // on disk when the path is returned.
    std::ofstream(platform::os::ToSystemPath(path.c_str()), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return path;
}

// The names live in a function's static because the sink is a plain function. Tests must clear the
// list themselves.
std::vector<std::u16string>& LateFailures() {
    static std::vector<std::u16string> names;
    return names;
}

void RecordLateFailure(void*, const char16_t* name, const char16_t*) {
    // The name is copied into a string, so the list does not depend on the caller's buffer.
    LateFailures().push_back(name);
}

// A picture whose decode has failed is not kept as if it were sound: the
// next load of its name reads the file again and fails again, told again.
TEST_F(CachingLoaderTest, APictureWhoseDecodeFailedIsNotServedFromTheCache) {
    // Only its address is used: it is given when the sink is set and again when it is cleared, and
    // RecordLateFailure ignores it.
    int sink = 0;
    SetImageLoadFailureSink(&RecordLateFailure, &sink);
    for (const bool surface : {false, true}) {
        const std::u16string path = WriteDamagedBodyPng(surface ? "damaged-surface.png" : "damaged-image.png");
        LateFailures().clear();
        // Puts either kind of load behind one CImage holder, so the steps below are the same for
        // images and surfaces.
        const auto load = [&](interface_ptr<CImage>& out) {
            if (!surface) {
                m_loader->LoadImage(out, path);
                return;
            }
            interface_ptr<COffscreenImage> image;
            m_loader->LoadSurface(image, path);
            if (!image.IsEmpty()) {
                // The local holder releases its reference when it goes, and Attach adds none.
                // Without this extra reference, out would be left with one that is not its own.
                image->AddRef();
                out.Attach(image.GetPointer());
            }
        };
        interface_ptr<CImage> first;
        load(first);
        // The load itself succeeds, since the size can be read; the damage appears only when the
        // compressed data is decoded.
        ASSERT_FALSE(first.IsEmpty()) << surface;
        // Waits for the decode to end, so the failure has been reported before the list is
        // checked.
        first->AwaitPixels();
        ASSERT_EQ(LateFailures().size(), 1u) << surface;
        first.Release();

        interface_ptr<CImage> second;
        load(second);
        // The second open shows that the failed picture was not served from the cache.
        EXPECT_EQ(OpenCounter::Count(path), 2) << surface;
        // The holder may be empty if the second failure is already known during the load. In both
        // cases the sink must have been told twice in all.
        if (!second.IsEmpty())
            second->AwaitPixels();
        EXPECT_EQ(LateFailures().size(), 2u) << surface;
    }
    // Cleared with the same pointer it was set with, while that variable still exists.
    ClearImageLoadFailureSink(&sink);
}
} // namespace
