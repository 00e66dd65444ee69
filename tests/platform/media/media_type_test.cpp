// Media types: copies, comparison, format blocks and the byte layout of the
// video header.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/media/media_guids.h"
#include "platform/media/media_type.h"

using namespace platform::media;

namespace {

// The fields hold different values, two of them negative, so that a swapped, shifted or wrongly
// signed field shows up in the bytes.
VIDEOINFOHEADER SampleHeader() {
    VIDEOINFOHEADER h{};
    h.rcSource = {1, 2, 640, 480};
    h.rcTarget = {-3, 4, 320, 240};
    h.dwBitRate = 0x01020304;
    h.dwBitErrorRate = 7;
    // The upper half is 1 and the lower half 2, which tells the two apart if they are written in
    // the wrong order.
    h.AvgTimePerFrame = 0x0000000100000002LL;
    h.bmiHeader.biSize = 40;
    h.bmiHeader.biWidth = 640;
    h.bmiHeader.biHeight = -480;
    h.bmiHeader.biPlanes = 1;
    h.bmiHeader.biBitCount = 32;
    h.bmiHeader.biSizeImage = 640 * 480 * 4;
    return h;
}

} // namespace

// The offsets are running sums: two rectangles of 16 bytes end at 32, two 4-byte rates at 40, the
// frame time at 48, where the bitmap header begins.
TEST(MediaType, VideoHeaderIsPackedLittleEndian) {
    std::uint8_t bytes[kVideoInfoHeaderSize] = {};
    WriteVideoInfoHeader(SampleHeader(), bytes);
    // rcTarget.left = -3 at offset 16, AvgTimePerFrame at 40, biHeight at 56, biBitCount at 62.
    EXPECT_EQ(bytes[16], 0xFD);
    EXPECT_EQ(bytes[19], 0xFF);
    // The bit rate 0x01020304 starts at 32 with its lowest byte, 04, and ends at 35 with 01.
    EXPECT_EQ(bytes[32], 0x04);
    EXPECT_EQ(bytes[35], 0x01);
    EXPECT_EQ(bytes[40], 0x02);
    EXPECT_EQ(bytes[44], 0x01);
    EXPECT_EQ(bytes[48], 40);
    EXPECT_EQ(bytes[56], 0x20); // -480 = 0xFFFFFE20
    EXPECT_EQ(bytes[59], 0xFF);
    EXPECT_EQ(bytes[62], 32);

    VIDEOINFOHEADER back{};
    ASSERT_TRUE(ReadVideoInfoHeader(bytes, sizeof bytes, &back));
    EXPECT_EQ(back.rcTarget.left, -3);
    EXPECT_EQ(back.rcSource.right, 640);
    EXPECT_EQ(back.AvgTimePerFrame, 0x0000000100000002LL);
    EXPECT_EQ(back.bmiHeader.biHeight, -480);
    EXPECT_EQ(back.bmiHeader.biSizeImage, 640u * 480u * 4u);
    // One byte too few must be refused rather than read past the end.
    EXPECT_FALSE(ReadVideoInfoHeader(bytes, sizeof bytes - 1, &back));
}

TEST(MediaType, FormatSetFromItsOwnBlockKeepsTheBytes) {
    std::uint8_t bytes[16];
    for (std::uint8_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    CMediaType type(MEDIATYPE_Video);
    ASSERT_TRUE(type.SetFormat(bytes, sizeof bytes));
    // The source is the block being replaced, so SetFormat has to copy the bytes before it frees
    // the old memory.
    ASSERT_TRUE(type.SetFormat(type.pbFormat, type.cbFormat));
    ASSERT_EQ(type.cbFormat, sizeof bytes);
    EXPECT_EQ(std::memcmp(type.pbFormat, bytes, sizeof bytes), 0);
    // The source now points into the middle of the old block: bytes 4 to 11, which hold the values
    // 5 to 12.
    ASSERT_TRUE(type.SetFormat(type.pbFormat + 4, 8));
    ASSERT_EQ(type.cbFormat, 8u);
    EXPECT_EQ(std::memcmp(type.pbFormat, bytes + 4, 8), 0);
    ASSERT_TRUE(type.SetFormat(nullptr, 0));
    EXPECT_EQ(type.cbFormat, 0u);
}

TEST(MediaType, FormatBlocksAreCheckedAgainstFormatType) {
    std::uint8_t bytes[kVideoInfoHeaderSize] = {};
    WriteVideoInfoHeader(SampleHeader(), bytes);
    CMediaType type(MEDIATYPE_Video);
    type.SetSubtype(MEDIASUBTYPE_RGB32);
    type.SetFormatType(FORMAT_VideoInfo);
    ASSERT_TRUE(type.SetFormat(bytes, sizeof bytes));
    VIDEOINFOHEADER vih{};
    EXPECT_TRUE(VideoInfoOf(type, &vih));
    EXPECT_EQ(vih.bmiHeader.biWidth, 640);

    CMediaType shortBlock = type;
    // Shorter than the fixed header, so it must be refused although the format id is right.
    ASSERT_TRUE(shortBlock.SetFormat(bytes, 60));
    EXPECT_FALSE(VideoInfoOf(shortBlock, &vih));

    // The block is whole here and only the id is wrong, so the id alone must cause the refusal.
    CMediaType wrongKind = type;
    wrongKind.SetFormatType(FORMAT_WaveFormatEx);
    EXPECT_FALSE(VideoInfoOf(wrongKind, &vih));

    WAVEFORMATEX wave = MakePcmFormat(2, 44100, 16);
    std::uint8_t waveBytes[kWaveFormatFixedSize];
    WriteWaveFormat(wave, waveBytes);
    CMediaType audio(MEDIATYPE_Audio);
    audio.SetSubtype(MEDIASUBTYPE_PCM);
    audio.SetFormatType(FORMAT_WaveFormatEx);
    ASSERT_TRUE(audio.SetFormat(waveBytes, sizeof waveBytes));
    WAVEFORMATEX back{};
    ASSERT_TRUE(WaveFormatOf(audio, &back));
    EXPECT_TRUE(SameWaveFormat(wave, back));
    // Two channels of 16 bits take 4 bytes per frame, so 44100 frames make 176400 bytes a second.
    EXPECT_EQ(back.nAvgBytesPerSec, 44100u * 4u);
}

TEST(MediaType, CopyOwnsItsFormatAndComparesBytes) {
    const std::uint8_t block[] = {1, 2, 3, 4};
    CMediaType a(MEDIATYPE_Stream);
    a.SetSubtype(MEDIASUBTYPE_Avi);
    a.SetFormatType(FORMAT_VideoInfo);
    ASSERT_TRUE(a.SetFormat(block, sizeof block));

    CMediaType b = a;
    EXPECT_NE(b.Format(), a.Format());
    EXPECT_TRUE(a == b);
    // If the copy shared its block with the original, this write would change both and they would
    // still compare equal.
    b.Format()[3] = 9;
    EXPECT_FALSE(a == b);
    b = a;
    EXPECT_TRUE(a == b);
    // The blocks are equal again at this point, so the difference must come from the subtype.
    b.SetSubtype(MEDIASUBTYPE_WAVE);
    EXPECT_FALSE(a == b);

    AM_MEDIA_TYPE* task = CreateMediaType(a);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->cbFormat, 4u);
    // The created type has its own block as well; DeleteMediaType frees both the block and the
    // structure.
    EXPECT_NE(task->pbFormat, a.pbFormat);
    EXPECT_EQ(std::memcmp(task->pbFormat, block, 4), 0);
    DeleteMediaType(task);

    a.SetFormat(nullptr, 0);
    EXPECT_EQ(a.Format(), nullptr);
    EXPECT_EQ(a.FormatLength(), 0u);
    // A length without bytes is an error, while null with length 0 is the way to clear the block.
    EXPECT_FALSE(a.SetFormat(nullptr, 4));
}

TEST(MediaType, PartialMatchTreatsNullIdsAsWildcards) {
    CMediaType full(MEDIATYPE_Video);
    full.SetSubtype(MEDIASUBTYPE_RGB32);
    full.SetFormatType(FORMAT_VideoInfo);
    EXPECT_FALSE(full.IsPartiallySpecified());

    // The empty ids stand on the partial side; full has all of its ids set. In the last row two
    // wildcards do not make up for the format that differs.
    struct Case {
        GUID major, sub, format;
        bool matches;
    } cases[] = {
        {GUID_NULL, GUID_NULL, GUID_NULL, true},
        {MEDIATYPE_Video, GUID_NULL, GUID_NULL, true},
        {MEDIATYPE_Video, MEDIASUBTYPE_RGB32, GUID_NULL, true},
        {MEDIATYPE_Audio, GUID_NULL, GUID_NULL, false},
        {MEDIATYPE_Video, MEDIASUBTYPE_RGB24, GUID_NULL, false},
        {GUID_NULL, GUID_NULL, FORMAT_WaveFormatEx, false},
    };
    for (const Case& c : cases) {
        CMediaType partial(c.major);
        partial.SetSubtype(c.sub);
        partial.SetFormatType(c.format);
        EXPECT_EQ(full.MatchesPartial(partial), c.matches);
    }
}

TEST(MediaType, SubtypesSitOnTheirBaseIds) {
    // The wave-format subtype for PCM is format tag 1 on the common base.
    EXPECT_EQ(MEDIASUBTYPE_PCM.Data1, 1u);
    EXPECT_EQ(MEDIASUBTYPE_PCM.Data3, 0x0010);
    // Stored with the low byte first, the number reads 76 69 64 73 in memory, which are the
    // letters in order.
    EXPECT_EQ(MEDIATYPE_Video.Data1, 0x73646976u); // "vids"
    EXPECT_EQ(MEDIATYPE_Audio.Data1, 0x73647561u); // "auds"
    EXPECT_FALSE(MEDIATYPE_Stream == MEDIATYPE_Video);
    EXPECT_FALSE(FORMAT_VideoInfo == FORMAT_WaveFormatEx);
}
