/*
 * Tests in-memory images from creation to release: the row pitch and pixel block that a size and
 * format give, the choice of a preferred format, reference counts, locking across threads and the
 * bytes a rectangle fill writes. The desktop format source is shared by the whole process, so the
 * test that sets it clears it again. The lock is recursive on its owner, which is why the lock
 * tests need a second thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/memory/interface_ptr.h"
#include "image/surface/memory_image.h"
#include "image/surface/pixel_op.h"

namespace {

std::uint32_t Raw(CImage& image, std::int32_t x, std::int32_t y) {
    std::uint32_t raw = 0xDEADBEEF;
    image.GetPixel(x, y, nullptr, &raw);
    return raw;
}

TEST(MemoryImageTest, PitchAndFormats) {
    struct Case {
        std::uint32_t w, h, format;
        std::int64_t pitch;
    };
    // A row is its pixel bytes rounded up to a multiple of 4: three pixels of 3 bytes make 9 and
    // give 12, five of 1 byte give 8. A 0 x 0 image has pitch 0 but still a non-null pixel
    // pointer, and it can be locked.
    const Case cases[] = {{3, 2, 8, 12}, {3, 2, 9, 12}, {3, 2, 6, 12},         {5, 1, 1, 8},
                          {2, 3, 3, 4},  {1, 1, 11, 4}, {32767, 1, 9, 131068}, {0, 0, 8, 0}};
    for (const Case& c : cases) {
        CMemoryImage image;
        ASSERT_EQ(image.CreateWithFormat(c.w, c.h, c.format), 1) << c.format;
        EXPECT_EQ(image.GetFormat(), c.format);
        EXPECT_EQ(image.GetDesc().m_pitch, c.pitch);
        EXPECT_NE(image.GetDesc().m_bits, nullptr);
        EXPECT_TRUE(image.Lock());
        EXPECT_EQ(image.Unlock(), 1);
    }
    CMemoryImage image;
    EXPECT_EQ(image.IsImplemented(), 1);
    EXPECT_FALSE(image.Lock());
    // The last argument picks one of two preferred formats: 0 takes the first, 1 and 7 the second.
    // The colour key follows: 0xFF00FF00 with format 8, 0 with format 9.
    EXPECT_EQ(image.Create(3, 2, 0), 1);
    EXPECT_EQ(image.GetFormat(), 8u);
    EXPECT_EQ(image.GetDesc().m_pitch, 12);
    EXPECT_EQ(image.GetColorKey(), 0xFF00FF00u);
    EXPECT_EQ(image.Create(3, 2, 1), 1);
    EXPECT_EQ(image.GetFormat(), 9u);
    EXPECT_EQ(image.GetColorKey(), 0u);
    image.SetPreferredFormats(3, 5);
    EXPECT_EQ(image.Create(3, 2, 0), 1);
    EXPECT_EQ(image.GetFormat(), 3u);
    EXPECT_EQ(image.Create(3, 2, 7), 1);
    EXPECT_EQ(image.GetFormat(), 5u);

    EXPECT_EQ(image.Destroy(), 1);
    EXPECT_EQ(image.Destroy(), 1);
    EXPECT_EQ(image.GetFormat(), 0u);
    EXPECT_EQ(image.GetDesc().m_bits, nullptr);
    // Destroy drops the format and the pixels but leaves the size, so 3 and 2 are still reported.
    std::uint32_t w = 0, h = 0;
    image.GetSize(&w, &h);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_FALSE(image.Lock());

    // Refusals leave the image empty.
    const std::uint32_t refused[][3] = {{3, 2, 0}, {3, 2, 12}, {32768, 1, 8}, {1, 32768, 8}, {32767, 8193, 32}};
    for (const auto& r : refused) {
        // A valid image comes first, so format 0 afterwards shows that the failed call also
        // dropped the old pixels.
        ASSERT_EQ(image.CreateWithFormat(2, 2, 8), 1);
        EXPECT_EQ(image.CreateWithFormat(r[0], r[1], r[2]), 0);
        EXPECT_EQ(image.GetFormat(), 0u);
        EXPECT_FALSE(image.Lock());
    }
}

std::uint32_t DesktopIs565() {
    return 3;
}

TEST(MemoryImageTest, PreferredFormatFallsBackOnTheDesktop) {
    CMemoryImage image;
    image.SetPreferredFormats(0, 0);
    // With no preference and no desktop source the answer is format 0, which Create refuses. Once
    // the source reports 3, the first choice becomes 3 and the second 5.
    EXPECT_EQ(image.GetPreferredFormat(0), 0u);
    EXPECT_EQ(image.Create(4, 4, 0), 0);
    SetDesktopPixelFormatSource(DesktopIs565);
    EXPECT_EQ(image.GetPreferredFormat(0), 3u);
    EXPECT_EQ(image.GetPreferredFormat(1), 5u);
    EXPECT_EQ(image.Create(4, 4, 1), 1);
    EXPECT_EQ(image.GetFormat(), 5u);
    SetDesktopPixelFormatSource(nullptr);
}

TEST(MemoryImageTest, ReleaseToZeroDeletesTheImage) {
    // Leaks of the block or the object show in the sanitizer build.
    auto* image = new CMemoryImage;
    ASSERT_EQ(image->CreateWithFormat(64, 64, 9), 1);
    EXPECT_EQ(image->AddRef(), 2);
    EXPECT_EQ(image->Release(), 1);
    EXPECT_EQ(image->Release(), 0);

    interface_ptr<CImage> held;
    auto* lockable = new CLockableMemoryImage;
    lockable->CreateWithFormat(8, 8, 8);
    // Attach takes over the reference the new object starts with and the copy adds one, which
    // makes 2. The two releases below delete the image, so lockable must not be used after them.
    held.Attach(lockable);
    interface_ptr<CImage> copy = held;
    EXPECT_EQ(lockable->GetRefCount(), 2);
    held.Release();
    copy.Release();
}

TEST(LockableMemoryImageTest, LockWithoutPixelsLeavesTheSectionFree) {
    CLockableMemoryImage image;
    void* out = nullptr;
    EXPECT_EQ(image.QueryInterface(InterfaceId::LockableMemoryImage, &out), S_OK);
    EXPECT_EQ(image.QueryInterface(InterfaceId::MemoryImage, &out), S_OK);
    // Each successful query took a reference. These releases give the two back and leave the
    // starting one, so the count does not reach zero on an object that lives on the stack.
    image.Release();
    image.Release();
    EXPECT_FALSE(image.Lock());
    std::atomic<bool> locked{false};
    ASSERT_EQ(image.CreateWithFormat(2, 2, 8), 1);
    // Another thread has to try: this one could simply enter again a section that the failed Lock
    // had left held.
    std::thread other([&] {
        locked = image.Lock();
        if (locked)
            image.Unlock();
    });
    other.join();
    EXPECT_TRUE(locked);
}

TEST(LockableMemoryImageTest, SecondThreadWaitsForTheUnlock) {
    CLockableMemoryImage image;
    ASSERT_EQ(image.CreateWithFormat(4, 4, 9), 1);
    ASSERT_TRUE(image.Lock());
    ASSERT_TRUE(image.Lock()); // recursive on the same thread
    std::atomic<int> stage{0};
    std::thread other([&] {
        stage = 1;
        // FillRect locks the image: it waits for the owner.
        image.FillRect(0x12345678, nullptr);
        stage = 2;
    });
    while (stage.load() == 0)
        std::this_thread::yield();
    // Gives the other thread time to reach the lock inside FillRect. A slow start cannot fail the
    // check, since stage 2 lies behind a lock this thread still holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stage.load(), 1);
    image.Unlock();
    // Two locks need two unlocks, so after the first one the fill must still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stage.load(), 1);
    image.Unlock();
    other.join();
    EXPECT_EQ(stage.load(), 2);
    EXPECT_EQ(image.GetPixelColor(3, 3), 0x12345678u);
}

TEST(FillRectTest, EveryFillFormat) {
    struct Case {
        std::uint32_t format, raw;
    };
    const std::uint32_t colour = 0x9AB7C3D5; // A 9A, R B7, G C3, B D5
    // Packing keeps the high bits of each channel. Format 3, in hex: B7 >> 3 = 16, C3 >> 2 = 30,
    // D5 >> 3 = 1A, joined to B61A. Format 4 sets the alpha digit to F where format 5 keeps the 9;
    // format 8 sets alpha to FF, and format 1 stores alpha alone.
    const Case cases[] = {
        {1, 0x9A}, {3, 0xB61A}, {4, 0xFBCD}, {5, 0x9BCD}, {6, 0xB7C3D5}, {8, 0xFFB7C3D5}, {9, 0x9AB7C3D5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(PackFillColor(c.format, colour), c.raw);
        // Widths around the 16-byte stores and their remainder.
        for (std::uint32_t width : {1u, 3u, 5u, 17u, 33u, 70u}) {
            CMemoryImage image;
            ASSERT_EQ(image.CreateWithFormat(width, 3, c.format), 1);
            const std::int64_t pitch = image.GetDesc().m_pitch;
            std::memset(image.GetDesc().m_bits, 0x11, static_cast<std::size_t>(pitch * 3));
            // Leaves out column 0 and rows 0 and 2. At width 1 it is empty, with left and right
            // both 1, and the fill answers 0.
            const RECT r{1, 1, static_cast<std::int32_t>(width), 2};
            EXPECT_EQ(image.FillRect(colour, &r), width > 1 ? 1u : 0u);
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint32_t inside = x >= 1 ? c.raw : Raw(image, 0, 0);
                EXPECT_EQ(Raw(image, static_cast<std::int32_t>(x), 1), inside) << width << " " << x;
                EXPECT_EQ(Raw(image, static_cast<std::int32_t>(x), 0), Raw(image, 0, 0));
                EXPECT_EQ(Raw(image, static_cast<std::int32_t>(x), 2), Raw(image, 0, 0));
            }
            // The padding after the row stays as it was.
            const std::uint8_t* row1 = image.GetDesc().m_bits + pitch;
            for (std::int64_t b = width * PixelFormatBytesPerPixel(c.format); b < pitch; ++b)
                EXPECT_EQ(row1[b], 0x11);
        }
    }
}

TEST(FillRectTest, PackedValues) {
    EXPECT_EQ(PackFillColor(3, 0xFF123456), 0x11AAu);
    EXPECT_EQ(PackFillColor(4, 0xFF123456), 0xF135u);
    EXPECT_EQ(PackFillColor(8, 0x00123456), 0xFF123456u);
    EXPECT_EQ(PackFillColor(1, 0x7F123456), 0x7Fu);
}

TEST(FillRectTest, ClipsAndRefusals) {
    CMemoryImage image;
    ASSERT_EQ(image.CreateWithFormat(6, 6, 8), 1);
    EXPECT_EQ(image.FillRect(0, nullptr), 1);
    // Right and bottom are exclusive: the white fill reaches columns and rows 2 and 3. The pixels
    // around keep the earlier fill of 0, which format 8 stores as 0xFF000000.
    const RECT clip{2, 2, 4, 4};
    image.SetClipRect(&clip);
    EXPECT_EQ(image.FillRect(0xFFFFFFFF, nullptr), 1);
    EXPECT_EQ(image.GetPixelColor(2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(image.GetPixelColor(3, 3), 0xFFFFFFFFu);
    EXPECT_EQ(image.GetPixelColor(4, 3), 0xFF000000u);
    EXPECT_EQ(image.GetPixelColor(1, 2), 0xFF000000u);
    // This rectangle misses the clip, and the next has left equal to right; neither leaves a pixel
    // to fill, so both answer 0.
    const RECT away{0, 0, 1, 1};
    EXPECT_EQ(image.FillRect(0xFF0000FF, &away), 0);
    const RECT bad{3, 3, 3, 5};
    EXPECT_EQ(image.FillRect(0xFF0000FF, &bad), 0);
    image.SetClipRect(nullptr);

    for (std::uint32_t format : {2u, 7u, 10u, 11u}) {
        CMemoryImage other;
        ASSERT_EQ(other.CreateWithFormat(2, 2, format), 1);
        EXPECT_EQ(other.FillRect(0xFFFFFFFF, nullptr), 0u) << format;
    }
    CMemoryImage empty;
    EXPECT_EQ(empty.FillRect(0, nullptr), 0u);

    // The other operation codes are not served here; out-of-range ones never.
    BltParams p;
    p.SetSource(image.GetDesc(), nullptr);
    EXPECT_EQ(DispatchPixelOp(&image, 14, &p), 0u);
    EXPECT_EQ(DispatchPixelOp(nullptr, 0, &p), 0u);
}

} // namespace
