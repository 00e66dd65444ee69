/*
 * Exercises CImage through two kinds of picture: CMemoryImage, whose pixels can be reached at
 * once, and CLockOnlyImage, whose pixels exist only between Lock and Unlock. Pixels are written
 * raw and read back as ARGB, which checks the format decoding, colour keys, clipping, alignment
 * and copying. The lock counters show that every successful lock is released and that a failed one
 * is not. Formats appear as plain codes, with 8 as 32 bits without alpha and 9 as 32 bits with it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/math/fixed_trig.h"
#include "image/surface/image.h"
#include "image/surface/memory_image.h"

namespace {

// Pixels exist only while locked, at a place that changes with every lock,
// like a Direct3D surface.
class CLockOnlyImage : public CImage {
public:
    CLockOnlyImage(std::uint32_t w, std::uint32_t h, std::uint32_t format) {
        m_desc.m_format = format;
        m_desc.SetSize(w, h);
        // Four spare bytes per row make the pitch differ from the pixel width, so code that steps
        // by width reads wrong pixels. Two pixels of format 8 give 2 * 4 + 4 = 12.
        m_pitch = static_cast<std::int64_t>(w * PixelFormatBytesPerPixel(format) + 4);
        m_store.assign(2, std::vector<std::uint8_t>(static_cast<std::size_t>(m_pitch) * h, 0));
    }
    // Counts each attempt, even a failed one. A successful lock moves to the other buffer and
    // copies the pixels there, so a pointer kept from an earlier lock no longer shows the current
    // pixels.
    bool Lock() override {
        ++m_locks;
        if (m_failLock)
            return false;
        m_which ^= 1;
        m_store[m_which] = m_store[m_which ^ 1];
        m_desc.SetBits(m_store[m_which].data(), m_pitch);
        return true;
    }
    // Brings both buffers level, so writes made under this lock survive the next switch, then
    // takes the pointer away from the descriptor.
    std::int32_t Unlock() override {
        ++m_unlocks;
        m_store[m_which ^ 1] = m_store[m_which];
        m_desc.SetBits(nullptr, 0);
        return 1;
    }
    // Bypasses the descriptor and works on the buffer locked last. Writes belong between Lock and
    // Unlock, which carries them over to the other buffer.
    std::uint8_t* Raw(std::uint32_t x, std::uint32_t y) {
        return m_store[m_which].data() + y * m_pitch + x * PixelFormatBytesPerPixel(m_desc.m_format);
    }

    int m_locks = 0;
    int m_unlocks = 0;
    bool m_failLock = false;

private:
    std::vector<std::vector<std::uint8_t>> m_store;
    std::int64_t m_pitch = 0;
    int m_which = 0;
};

// Writes as many low bytes of value as the format has, low byte first. No lock is taken, so the
// descriptor must already hold a pixel pointer, as it does for CMemoryImage.
void PutRaw(CMemoryImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t value) {
    const CImageDesc& d = image.GetDesc();
    const std::uint32_t bpp = PixelFormatBytesPerPixel(d.m_format);
    for (std::uint32_t i = 0; i < bpp; ++i)
        d.m_bits[y * d.m_pitch + x * bpp + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(ImageTest, GetPixelDecodesEveryFormat) {
    struct Case {
        std::uint32_t format, raw, argb;
    };
    // Narrow channels are widened by shifting: in format 3, 0x0821 has 1 in each channel and gives
    // red 8, green 4, blue 8. Formats 3, 4, 6, 7 and 8 come out opaque whatever their spare bits
    // hold, 5 and 9 keep their alpha, 7 swaps red and blue, and 1 and 2 give alpha only.
    const Case cases[] = {
        {1, 0x80, 0x80000000},     {2, 0x7F12, 0x7F000000},     {3, 0xFFFF, 0xFFF8FCF8},     {3, 0x0821, 0xFF080408},
        {4, 0x0FFF, 0xFFF0F0F0},   {4, 0xF123, 0xFF102030},     {5, 0x8421, 0x80402010},     {6, 0x123456, 0xFF123456},
        {7, 0x123456, 0xFF563412}, {8, 0x00ABCDEF, 0xFFABCDEF}, {9, 0x12ABCDEF, 0x12ABCDEF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        CMemoryImage image;
        ASSERT_EQ(image.CreateWithFormat(3, 2, c.format), 1);
        PutRaw(image, 2, 1, c.raw);
        std::uint32_t argb = 0, raw = 0;
        EXPECT_EQ(image.GetPixel(2, 1, &argb, &raw), 1);
        EXPECT_EQ(raw, c.raw);
        EXPECT_EQ(argb, c.argb);
        EXPECT_EQ(image.GetPixelColor(2, 1), c.argb);
        EXPECT_EQ(image.GetPixel(2, 1, nullptr, &raw), 1);
    }
}

TEST(ImageTest, GetPixelRefusals) {
    CMemoryImage image;
    ASSERT_EQ(image.CreateWithFormat(4, 3, 8), 1);
    const std::pair<int, int> outside[] = {{4, 0}, {0, 3}, {-1, 0}, {0, -1}};
    for (auto [x, y] : outside) {
        // Markers that must survive: outside the picture the outputs stay untouched, unlike the
        // format 10 case below, which clears them.
        std::uint32_t argb = 0x1234, raw = 0x5678;
        EXPECT_EQ(image.GetPixel(x, y, &argb, &raw), 0);
        EXPECT_EQ(argb, 0x1234u);
        EXPECT_EQ(raw, 0x5678u);
    }
    EXPECT_EQ(image.GetPixel(0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(image.GetPixelColor(9, 9), 0u);

    // Codes without pixel work answer 0 and clear the outputs.
    CMemoryImage deep;
    ASSERT_EQ(deep.CreateWithFormat(2, 2, 10), 1);
    std::uint32_t argb = 7, raw = 7;
    EXPECT_EQ(deep.GetPixel(1, 1, &argb, &raw), 0);
    EXPECT_EQ(argb, 0u);
    EXPECT_EQ(raw, 0u);

    CLockOnlyImage locked(2, 2, 8);
    locked.m_failLock = true;
    EXPECT_EQ(locked.GetPixel(0, 0, &argb, nullptr), 0);
    // A lock that failed must not be followed by Unlock.
    EXPECT_EQ(locked.m_unlocks, 0);
}

TEST(ImageTest, ColourKeys) {
    CMemoryImage alpha;
    ASSERT_EQ(alpha.CreateWithFormat(2, 2, 9), 1);
    EXPECT_EQ(alpha.GetColorKey(), 0u);
    // Pictures with alpha take no colour key: the call answers 0 and the key stays 0.
    EXPECT_EQ(alpha.SetColorKey(0x123456), 0);
    EXPECT_EQ(alpha.SetColorKeyFromPixel(0, 0), 0);
    EXPECT_EQ(alpha.GetColorKey(), 0u);

    CMemoryImage opaque;
    ASSERT_EQ(opaque.CreateWithFormat(2, 2, 8), 1);
    EXPECT_EQ(opaque.GetColorKey(), 0xFF00FF00u);
    EXPECT_EQ(opaque.SetColorKey(0x00123456), 1);
    EXPECT_EQ(opaque.GetColorKey(), 0x00123456u);
    PutRaw(opaque, 1, 0, 0x00ABCDEF);
    EXPECT_EQ(opaque.SetColorKeyFromPixel(1, 0), 1);
    // The raw top byte was 0, but the key is taken from the decoded pixel, which is opaque.
    // SetColorKey above stored its value unchanged.
    EXPECT_EQ(opaque.GetColorKey(), 0xFFABCDEFu);
    EXPECT_EQ(opaque.SetColorKeyFromPixel(2, 0), 0);
    opaque.ResetColorKey();
    EXPECT_EQ(opaque.GetColorKey(), 0xFF00FF00u);

    struct Case {
        std::uint32_t format, key, native;
    };
    const Case cases[] = {
        {3, 0xFF00FF00, 0x07E0},   {4, 0xFF00FF00, 0x00F0},   {5, 0xFF00FF00, 0x00F0},   {6, 0xFF123456, 0x123456},
        {7, 0xFF123456, 0x123456}, {8, 0xAB123456, 0x123456}, {9, 0xAB123456, 0x123456}, {1, 0xFFFFFFFF, 0},
        {2, 0xFFFFFFFF, 0},        {10, 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        CMemoryImage image;
        ASSERT_EQ(image.CreateWithFormat(1, 1, c.format), 1);
        // Written straight into the descriptor, because SetColorKey refuses formats with alpha.
        // Green 0xFF00FF00 becomes 0x07E0 in format 3, its six green bits all set.
        image.GetDesc().m_colorKey = c.key;
        EXPECT_EQ(NativeColorKey(&image), c.native) << c.format;
    }
}

TEST(ImageTest, ClipRectIsCutToTheImage) {
    struct Case {
        RECT in, stored;
    };
    // Right and bottom are exclusive. A rectangle wholly past an edge is stored as all zeros, but
    // one that starts exactly at the corner, (4, 4), becomes an empty rectangle there.
    const Case cases[] = {
        {{-5, -5, 10, 10}, {0, 0, 4, 4}}, {{5, 0, 9, 4}, {0, 0, 0, 0}},   {{1, 1, 3, 2}, {1, 1, 3, 2}},
        {{0, 0, 4, 4}, {0, 0, 4, 4}},     {{-9, 0, -1, 4}, {0, 0, 0, 0}}, {{4, 4, 9, 9}, {4, 4, 4, 4}},
    };
    for (const Case& c : cases) {
        CMemoryImage image;
        ASSERT_EQ(image.CreateWithFormat(4, 4, 8), 1);
        EXPECT_EQ(image.SetClipRect(&c.in), 1);
        const CImageDesc& d = image.GetDesc();
        ASSERT_EQ(d.m_activeClip, &d.m_clipRect);
        EXPECT_EQ(d.m_clipRect.left, c.stored.left);
        EXPECT_EQ(d.m_clipRect.top, c.stored.top);
        EXPECT_EQ(d.m_clipRect.right, c.stored.right);
        EXPECT_EQ(d.m_clipRect.bottom, c.stored.bottom);
        // A copy of the descriptor keeps its own clip.
        CImageDesc copy = d;
        // The pointer must lead to the copy's own rectangle; copied as it is, it would still point
        // into the source descriptor.
        EXPECT_EQ(copy.m_activeClip, &copy.m_clipRect);
        image.SetClipRect(nullptr);
        EXPECT_EQ(image.GetDesc().m_activeClip, nullptr);
    }
}

TEST(ImageTest, AlignRect) {
    CMemoryImage image;
    // Each axis is treated by itself. A source larger than the target is trimmed, a smaller one is
    // placed inside it. Anchor 1 centres across, so 10 columns into 4 keep 3 to 7; anchor 2 goes
    // right, 30 - 4 = 26; 8 goes to the bottom right; 4 centres both ways, with (10 - 3) / 2 cut
    // to 3.
    struct Case {
        RECT source, target;
        std::uint32_t anchor;
        RECT expected;
        POINT position;
    };
    const Case cases[] = {
        {{0, 0, 10, 5}, {20, 30, 24, 35}, 1, {3, 0, 7, 5}, {20, 30}},
        {{0, 0, 4, 5}, {20, 30, 30, 35}, 2, {0, 0, 4, 5}, {26, 30}},
        {{100, 50, 110, 60}, {0, 0, 4, 4}, 8, {106, 56, 110, 60}, {0, 0}},
        {{100, 50, 110, 60}, {0, 0, 4, 4}, 0, {100, 50, 104, 54}, {0, 0}},
        {{0, 0, 3, 3}, {10, 10, 20, 20}, 4, {0, 0, 3, 3}, {13, 13}},
    };
    for (const Case& c : cases) {
        RECT s = c.source;
        POINT p{-1, -1};
        EXPECT_EQ(image.AlignRect(&p, &s, &c.target, c.anchor), 1);
        EXPECT_EQ(s.left, c.expected.left);
        EXPECT_EQ(s.top, c.expected.top);
        EXPECT_EQ(s.right, c.expected.right);
        EXPECT_EQ(s.bottom, c.expected.bottom);
        EXPECT_EQ(p.x, c.position.x);
        EXPECT_EQ(p.y, c.position.y);
    }
    RECT s{0, 0, 1, 1};
    POINT p{};
    EXPECT_EQ(image.AlignRect(nullptr, &s, &s, 0), 0);
    EXPECT_EQ(image.AlignRect(&p, nullptr, &s, 0), 0);
    EXPECT_EQ(image.AlignRect(&p, &s, nullptr, 0), 0);
    EXPECT_EQ(image.AlignRectAt(nullptr, &s, nullptr, 0), 0);
}

TEST(ImageTest, AlignRectClipped) {
    CMemoryImage image;
    // The anchor places the 20 x 20 box around (5, 5); the source sits at its
    // top left, and the clip cuts its first five rows and columns.
    POINT p{5, 5};
    SIZE size{20, 20};
    RECT s{0, 0, 10, 10};
    const RECT clip{0, 0, 100, 100};
    // The box starts at 5 - 20 / 2 = -5 and the 10 x 10 source covers -5 to 5, so 5 rows and
    // columns remain inside the clip.
    EXPECT_EQ(image.AlignRectClipped(&p, &size, &s, &clip, 4), 1);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(size.cx, 5);
    EXPECT_EQ(size.cy, 5);
    EXPECT_EQ(s.left, 5);
    EXPECT_EQ(s.top, 5);
    EXPECT_EQ(s.right, 10);
    EXPECT_EQ(s.bottom, 10);

    p = POINT{-3, 2};
    size = SIZE{10, 10};
    s = RECT{0, 0, 10, 10};
    // Three columns lie left of the clip: the position moves to 0, the width drops to 7 and the
    // source starts at 3. The vertical axis is untouched.
    EXPECT_EQ(image.AlignRectClipped(&p, &size, &s, &clip, 0), 1);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 2);
    EXPECT_EQ(size.cx, 7);
    EXPECT_EQ(size.cy, 10);
    EXPECT_EQ(s.left, 3);
    EXPECT_EQ(s.right, 10);

    p = POINT{200, 0};
    size = SIZE{10, 10};
    s = RECT{0, 0, 10, 10};
    // Nothing is left inside the clip, so the answer is 0 and the size is emptied.
    EXPECT_EQ(image.AlignRectClipped(&p, &size, &s, &clip, 0), 0);
    EXPECT_EQ(size.cx, 0);
    EXPECT_EQ(size.cy, 0);

    p = POINT{200, 0};
    size = SIZE{10, 10};
    s = RECT{0, 0, 10, 10};
    EXPECT_EQ(image.AlignRectClipped(&p, &size, &s, nullptr, 0), 1);
    EXPECT_EQ(p.x, 200);
}

TEST(ImageTest, CopyFromConvertsAndClips) {
    CMemoryImage source;
    ASSERT_EQ(source.CreateWithFormat(4, 3, 8), 1);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            PutRaw(source, x, y, 0x00010000u * (x + 1) + 0x100u * (y + 1) + 0x7F);
    source.SetColorKey(0xFF02027F); // the pixel (1, 1), with an opaque top byte

    CMemoryImage dest;
    ASSERT_EQ(dest.CreateWithFormat(5, 5, 9), 1);
    dest.FillRect(0x11111111, nullptr);
    const RECT part{1, 0, 4, 3};
    // Source columns 1 to 3 go to column 3 onwards, one row up. Pixel (1, 1) lands on (3, 0) and
    // matches the key, so its alpha becomes 0; the others become opaque. Source column 3 would
    // fall on column 5 and is cut.
    EXPECT_EQ(dest.CopyFrom(&source, 3, -1, &part), 1);
    // Column 3 of the destination takes source column 1; the first source row is cut.
    EXPECT_EQ(dest.GetPixelColor(3, 0), 0x0002027Fu);
    EXPECT_EQ(dest.GetPixelColor(4, 0), 0xFF03027Fu);
    EXPECT_EQ(dest.GetPixelColor(3, 1), 0xFF02037Fu);
    EXPECT_EQ(dest.GetPixelColor(2, 0), 0x11111111u);
    EXPECT_EQ(dest.GetPixelColor(3, 2), 0x11111111u);
}

TEST(ImageTest, CopyFromRefusesItselfAndUnservedPairs) {
    CMemoryImage image;
    ASSERT_EQ(image.CreateWithFormat(4, 4, 8), 1);
    EXPECT_EQ(image.CopyFrom(&image, 1, 0, nullptr), 0);
    EXPECT_EQ(image.CopyFrom(nullptr, 0, 0, nullptr), 0);

    CMemoryImage grey;
    ASSERT_EQ(grey.CreateWithFormat(4, 4, 1), 1);
    grey.FillRect(0xFF000000, nullptr);
    image.FillRect(0xFF123456, nullptr);
    EXPECT_EQ(image.CopyFrom(&grey, 0, 0, nullptr), 0);
    // A refused pair leaves the destination as it was.
    EXPECT_EQ(image.GetPixelColor(0, 0), 0xFF123456u);
    EXPECT_EQ(image.GetPixelColor(3, 3), 0xFF123456u);
}

TEST(ImageTest, CopyFromReadsPixelsAfterLocking) {
    CLockOnlyImage source(3, 2, 8);
    ASSERT_TRUE(source.Lock());
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 3; ++x)
            std::memset(source.Raw(x, y), static_cast<int>(0x10 * (y * 3 + x + 1)), 4);
    source.Unlock();
    // The pointer is null between locks, so a copy that read it before locking would have no
    // pixels to work on.
    ASSERT_EQ(source.GetDesc().m_bits, nullptr);

    CLockOnlyImage dest(3, 2, 8);
    EXPECT_EQ(dest.CopyFrom(&source, 0, 0, nullptr), 1);
    EXPECT_EQ(source.m_locks, source.m_unlocks);
    EXPECT_EQ(dest.m_locks, dest.m_unlocks);
    EXPECT_EQ(dest.GetPixelColor(2, 1), 0xFF606060u);
    EXPECT_EQ(dest.GetPixelColor(0, 0), 0xFF101010u);

    // A destination that cannot be locked releases the source again.
    dest.m_failLock = true;
    const int before = source.m_unlocks;
    EXPECT_EQ(dest.CopyFrom(&source, 0, 0, nullptr), 0);
    EXPECT_EQ(source.m_unlocks, before + 1);
}

TEST(ImageTest, QueryInterfaceAndLockGuard) {
    CMemoryImage image;
    void* out = nullptr;
    EXPECT_EQ(image.QueryInterface(InterfaceId::Image, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(static_cast<CImage*>(&image)));
    EXPECT_EQ(image.GetRefCount(), 2);
    image.Release();
    EXPECT_EQ(image.QueryInterface(InterfaceId::Image, nullptr), E_POINTER);
    EXPECT_EQ(image.QueryInterface(0x12345, &out), E_NOINTERFACE);
    // Each successful query adds a reference, and the refused one after them adds none, so two
    // releases bring the count back to 1.
    EXPECT_EQ(image.QueryInterface(InterfaceId::FileImage, &out), S_OK);
    EXPECT_EQ(image.QueryInterface(InterfaceId::MemoryImage, &out), S_OK);
    EXPECT_EQ(image.QueryInterface(InterfaceId::LockableMemoryImage, &out), E_NOINTERFACE);
    image.Release();
    image.Release();
    EXPECT_EQ(image.GetRefCount(), 1);

    CLockOnlyImage locked(2, 2, 8);
    {
        CImageLock guard(&locked);
        EXPECT_TRUE(guard.IsLocked());
        EXPECT_NE(guard.GetBits(), nullptr);
        EXPECT_EQ(guard.GetPitch(), 12);
    }
    EXPECT_EQ(locked.m_unlocks, 1);
    locked.m_failLock = true;
    {
        CImageLock guard(&locked);
        EXPECT_FALSE(guard.IsLocked());
        EXPECT_EQ(guard.GetBits(), nullptr);
    }
    // Still 1 from the first guard: a guard whose lock failed must not unlock when it goes out of
    // scope.
    EXPECT_EQ(locked.m_unlocks, 1);
}

TEST(ImageLibraryTest, Tables) {
    InitImageLibrary();
    // A second call must leave the tables right.
    InitImageLibrary();
    // Index 384 stands for the value 0, so values from -384 to 639 can be limited to 0..255 by one
    // lookup without a branch.
    EXPECT_EQ(ClampTable[0], 0);
    EXPECT_EQ(ClampTable[383], 0);
    EXPECT_EQ(ClampTable[384], 0);
    EXPECT_EQ(ClampTable[384 + 200], 200);
    EXPECT_EQ(ClampTable[639], 255);
    EXPECT_EQ(ClampTable[1023], 255);
    // Row n holds 16320 / n, rounded down, so row 7 gives 2331. Row 0 holds 0 in place of a
    // division by zero.
    EXPECT_EQ(ReciprocalTable[0][0], 0);
    EXPECT_EQ(ReciprocalTable[1][3], 16320);
    EXPECT_EQ(ReciprocalTable[255][2], 64);
    EXPECT_EQ(ReciprocalTable[7][1], 16320 / 7);
    // Entry 128 is the sine's peak, 1.0 with 16 fraction bits, so a quarter turn takes 128 steps.
    EXPECT_EQ(SineTableEntry(128), 65536);
    EXPECT_EQ(SineTableEntry(0), 0);
    EXPECT_NE(ImageCpuFeatures, 0u);
}

} // namespace
