// The audio conversion stream: PCM widths, channels and rates, kept output,
// sizes, and MPEG audio against libmpg123's own decode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/audio/conversion_stream.h"
#include "tests/common/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace audio = platform::audio;

// Field order in the calls is channels, rate, bits. The values are passed on unchecked, so the
// refusal tests can build bad formats with the same helper family.
WaveFormatWithExtra Pcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    return WaveFormatWithExtra::From(MakePcmFormat(channels, rate, bits));
}

// Converts in one call with room for everything.
Bytes ConvertWhole(audio::ConversionStream& s, const Bytes& in) {
    // Room is 32 bytes for each input byte, plus 64 so that even an empty input has somewhere to
    // write. The largest growth in these tests is mono 8-bit to stereo 24-bit at twice the rate: 1
    // byte becomes about 12. If a new case outgrew this, the rest would stay inside the stream and
    // the result would come up short.
    Bytes out(in.size() * 32 + 64);
    auto used = static_cast<std::uint32_t>(in.size());
    auto made = static_cast<std::uint32_t>(out.size());
    // Both counts go in as limits and come back as what was done: bytes taken from the input and
    // bytes written. Only the written count is used here, so this helper does not notice input
    // left unread.
    EXPECT_TRUE(s.Convert(in.data(), &used, out.data(), &made));
    out.resize(made);
    return out;
}

// Little-endian 16-bit samples. The shift is done on the unsigned value so that negatives give
// their two's complement bytes: -400 is 0xFE70 and is stored as 70 FE.
Bytes Samples16(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(static_cast<unsigned>(v) >> 8));
    }
    return b;
}

// PCM gets its own format back, even at 6 channels and 24 bits. MPEG gets 16-bit PCM with its own
// channels and rate. Another format tag, 9 channels or a null result pointer is refused.
TEST(ConversionStream, SuggestsPcmForPcmAndMpeg) {
    WAVEFORMATEX out{};
    const WAVEFORMATEX pcm = MakePcmFormat(6, 32000, 24);
    ASSERT_TRUE(audio::SuggestPcmFormat(pcm, &out));
    EXPECT_TRUE(SameWaveFormat(out, pcm));
    WAVEFORMATEX mpeg{0x55, 1, 22050, 4000, 1, 0, 12};
    ASSERT_TRUE(audio::SuggestPcmFormat(mpeg, &out));
    EXPECT_TRUE(SameWaveFormat(out, MakePcmFormat(1, 22050, 16)));
    WAVEFORMATEX adpcm{2, 1, 22050, 11000, 256, 4, 32};
    EXPECT_FALSE(audio::SuggestPcmFormat(adpcm, &out));
    EXPECT_FALSE(audio::SuggestPcmFormat(MakePcmFormat(9, 22050, 16), &out));
    EXPECT_FALSE(audio::SuggestPcmFormat(pcm, nullptr));
}

TEST(ConversionStream, RefusesFormatsOutsideItsRange) {
    WAVEFORMATEX badAlign = MakePcmFormat(2, 44100, 16);
    // Two 16-bit channels make a 4-byte frame, so 3 contradicts the other fields.
    badAlign.nBlockAlign = 3;
    WAVEFORMATEX notPcm = MakePcmFormat(2, 44100, 16);
    notPcm.wFormatTag = 3;
    const WAVEFORMATEX bad[] = {MakePcmFormat(0, 44100, 16),
                                MakePcmFormat(9, 44100, 16),
                                MakePcmFormat(2, 99, 16),
                                MakePcmFormat(2, 200001, 16),
                                MakePcmFormat(2, 44100, 12),
                                MakePcmFormat(2, 44100, 0),
                                badAlign,
                                notPcm};
    const WaveFormatWithExtra good = Pcm(2, 44100, 16);
    for (const WAVEFORMATEX& f : bad) {
        // Each bad format is tried once as source and once as destination against a good partner,
        // so a check on one side cannot hide a lack of it on the other.
        EXPECT_EQ(audio::OpenConversionStream(WaveFormatWithExtra::From(f), good), nullptr);
        EXPECT_EQ(audio::OpenConversionStream(good, WaveFormatWithExtra::From(f)), nullptr);
    }
    // The extremes that must still open: 1 and 8 channels, rates 100 and 200000, widths 8 and 32.
    // The refused 9 channels, 99 and 200001 lie one step outside them.
    EXPECT_NE(audio::OpenConversionStream(Pcm(1, 100, 8), Pcm(8, 200000, 32)), nullptr);
    // MPEG goes only to its own 16-bit PCM.
    const WaveFormatWithExtra mpeg = WaveFormatWithExtra::From(WAVEFORMATEX{0x55, 2, 44100, 16000, 1, 0, 12});
    EXPECT_NE(audio::OpenConversionStream(mpeg, Pcm(2, 44100, 16)), nullptr);
    EXPECT_EQ(audio::OpenConversionStream(mpeg, Pcm(2, 22050, 16)), nullptr);
    EXPECT_EQ(audio::OpenConversionStream(mpeg, Pcm(2, 44100, 8)), nullptr);
    EXPECT_EQ(audio::OpenConversionStream(Pcm(2, 44100, 16), mpeg), nullptr);
    WaveFormatWithExtra noRate = mpeg;
    noRate.format.nAvgBytesPerSec = 0;
    EXPECT_EQ(audio::OpenConversionStream(noRate, Pcm(2, 44100, 16)), nullptr);
    // Rates no MPEG stream has: the callers would size buffers from them.
    WaveFormatWithExtra huge = mpeg;
    // About 2.6 billion bytes a second. Its low 16 bits equal the 16000 of the accepted format, so
    // a check that cut the value to 16 bits would let it through.
    huge.format.nAvgBytesPerSec = 0x9D003E80u;
    EXPECT_EQ(audio::OpenConversionStream(huge, Pcm(2, 44100, 16)), nullptr);
    WaveFormatWithExtra fast = mpeg;
    fast.format.nSamplesPerSec = 96000;
    // The destination has the same 96000 rate, so the refusal comes from the rate itself and not
    // from a mismatch between the two sides.
    EXPECT_EQ(audio::OpenConversionStream(fast, Pcm(2, 96000, 16)), nullptr);
}

TEST(ConversionStream, SampleWidthsChangeByShifts) {
    struct Case {
        std::uint16_t from, to;
        Bytes in, out;
    };
    // 8-bit samples are unsigned around 0x80, the wider ones signed and little-endian. Narrowing
    // keeps the top bytes, widening adds zero bytes below. 0x1234 to 8 bits is 0x12 + 0x80 = 0x92.
    // The -1 cases pin the rounding: 0xFFFF becomes 0x7F, one below the midpoint, where a division
    // towards zero would give 0x80.
    const Case cases[] = {
        {16, 8, {0x34, 0x12}, {0x92}},
        {16, 8, {0x00, 0x80}, {0x00}},
        {16, 8, {0xFF, 0x7F}, {0xFF}},
        {16, 8, {0xFF, 0xFF}, {0x7F}},
        {8, 16, {0x00}, {0x00, 0x80}},
        {8, 16, {0x80}, {0x00, 0x00}},
        {8, 16, {0xFF}, {0x00, 0x7F}},
        {16, 24, {0x34, 0x12}, {0x00, 0x34, 0x12}},
        {24, 16, {0x56, 0x34, 0x12}, {0x34, 0x12}},
        {24, 16, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}},
        {32, 16, {0x78, 0x56, 0x34, 0x12}, {0x34, 0x12}},
        {16, 32, {0x34, 0x92}, {0x00, 0x00, 0x34, 0x92}},
        {8, 32, {0x81}, {0x00, 0x00, 0x00, 0x01}},
        {24, 8, {0x00, 0x00, 0x80}, {0x00}},
        {32, 24, {0x78, 0x56, 0x34, 0x12}, {0x56, 0x34, 0x12}},
        {24, 24, {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}},
    };
    for (const Case& c : cases) {
        auto s = audio::OpenConversionStream(Pcm(1, 8000, c.from), Pcm(1, 8000, c.to));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(ConvertWhole(*s, c.in), c.out) << c.from << " to " << c.to;
    }
}

TEST(ConversionStream, ChannelsAverageDownAndRepeatUp) {
    struct Case {
        std::uint16_t from, to;
        Bytes in, out;
    };
    // Going down, output channel c is the average of the source channels whose index modulo the
    // output count is c: for 6 to 2, (10+20+30)/3 = 20 and (1+2+3)/3 = 2. Going up, the source
    // channels repeat in turn, so 5, 6 becomes 5, 6, 5. All the averages divide evenly, so these
    // cases do not fix a rounding rule.
    const Case cases[] = {
        {2, 1, Samples16({100, 300, -400, -200}), Samples16({200, -300})},
        {1, 2, Samples16({7, -9}), Samples16({7, 7, -9, -9})},
        {6, 2, Samples16({10, 1, 20, 2, 30, 3}), Samples16({20, 2})},
        {2, 3, Samples16({5, 6}), Samples16({5, 6, 5})},
        {3, 2, Samples16({10, 50, 30}), Samples16({20, 50})},
        {8, 1, Samples16({8, 8, 8, 8, 16, 16, 16, 16}), Samples16({12})},
    };
    for (const Case& c : cases) {
        auto s = audio::OpenConversionStream(Pcm(c.from, 8000, 16), Pcm(c.to, 8000, 16));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(ConvertWhole(*s, c.in), c.out) << c.from << " to " << c.to;
    }
}

TEST(ConversionStream, RatesInterpolateLinearlyAcrossCalls) {
    auto s = audio::OpenConversionStream(Pcm(1, 8000, 16), Pcm(1, 16000, 16));
    ASSERT_NE(s, nullptr);
    // Each output step is half a source frame. Four frames give seven samples, not eight, because
    // the one after 3000 needs a frame that has not arrived.
    EXPECT_EQ(ConvertWhole(*s, Samples16({0, 1000, 2000, 3000})), Samples16({0, 500, 1000, 1500, 2000, 2500, 3000}));
    // The half-way sample between calls waits for the next frame.
    EXPECT_EQ(ConvertWhole(*s, Samples16({4000})), Samples16({3500, 4000}));
    // Without the reset, the first output would be a value between 4000 and -800. After it, -800
    // starts a new sequence.
    s->Reset();
    EXPECT_EQ(ConvertWhole(*s, Samples16({-800, 800})), Samples16({-800, 0, 800}));

    auto down = audio::OpenConversionStream(Pcm(1, 16000, 16), Pcm(1, 8000, 16));
    EXPECT_EQ(ConvertWhole(*down, Samples16({1, 2, 3, 4, 5})), Samples16({1, 3, 5}));
    // The source position carries over between calls. The first call used frames 0, 2 and 4, so
    // the next one due is frame 6, the value 7. Starting afresh would give 6 and 8.
    EXPECT_EQ(ConvertWhole(*down, Samples16({6, 7, 8})), Samples16({7}));
}

// The same random PCM converted whole and in random pieces into random room.
void ExpectPiecesMatchWhole(const WaveFormatWithExtra& from, const WaveFormatWithExtra& to, unsigned seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    Bytes in(from.format.nAvgBytesPerSec / 2);
    for (auto& b : in)
        b = static_cast<std::uint8_t>(random());
    auto whole = audio::OpenConversionStream(from, to);
    ASSERT_NE(whole, nullptr);
    const Bytes expect = ConvertWhole(*whole, in);

    auto pieces = audio::OpenConversionStream(from, to);
    Bytes got;
    std::size_t at = 0;
    const std::uint32_t block = from.format.nBlockAlign;
    // Runs on after the input is used up, until the output kept in the stream has been drained
    // too.
    while (at < in.size() || got.size() < expect.size()) {
        auto length = static_cast<std::uint32_t>(std::min<std::size_t>(random() % 5000, in.size() - at));
        // Offers whole frames only. The length may come out as 0, which makes the call a pure
        // drain, and the output buffer may be empty as well; both are meant to work mid-stream.
        length -= length % block;
        Bytes out(random() % 6000);
        auto room = static_cast<std::uint32_t>(out.size());
        ASSERT_TRUE(pieces->Convert(in.data() + at, &length, out.data(), &room));
        // The length now holds what was really consumed, so bytes the stream did not take are
        // offered again on the next pass.
        at += length;
        got.insert(got.end(), out.begin(), out.begin() + room);
        // No output after the end of input means the stream is dry, and the size check below then
        // reports any shortfall. A zero-sized buffer proves nothing, so it does not end the loop.
        if (at == in.size() && room == 0 && out.size() != 0)
            break;
    }
    EXPECT_EQ(got.size(), expect.size());
    EXPECT_TRUE(got == expect);
}

TEST(ConversionStream, PiecesGiveTheSameSamplesAsOneCall) {
    // 44100 to 48000 is a ratio of 147 to 160, so most output samples fall between source frames
    // and depend on state kept across calls. The last two pairs leave the rate alone and check the
    // cutting of calls by itself.
    ExpectPiecesMatchWhole(Pcm(2, 44100, 16), Pcm(2, 48000, 16), 1);
    ExpectPiecesMatchWhole(Pcm(2, 48000, 16), Pcm(1, 8000, 8), 2);
    ExpectPiecesMatchWhole(Pcm(1, 22050, 8), Pcm(2, 44100, 24), 3);
    ExpectPiecesMatchWhole(Pcm(6, 32000, 32), Pcm(2, 44100, 16), 4);
    ExpectPiecesMatchWhole(Pcm(2, 44100, 16), Pcm(2, 44100, 16), 5);
    ExpectPiecesMatchWhole(Pcm(2, 44100, 24), Pcm(2, 44100, 16), 6);
}

TEST(ConversionStream, OutputThatDoesNotFitComesNextAndResetDropsIt) {
    auto s = audio::OpenConversionStream(Pcm(1, 8000, 16), Pcm(2, 8000, 16));
    const Bytes in = Samples16({1, 2, 3, 4});
    Bytes out(6);
    auto used = static_cast<std::uint32_t>(in.size());
    std::uint32_t room = 6;
    // Mono to stereo turns 8 bytes into 16, but 6 bytes of room hold one 4-byte frame. All the
    // input is still taken; the other 12 bytes wait in the stream, and the last 2 bytes of the
    // buffer stay untouched.
    ASSERT_TRUE(s->Convert(in.data(), &used, out.data(), &room));
    EXPECT_EQ(used, 8u);
    EXPECT_EQ(room, 4u); // whole frames only
    EXPECT_EQ(out, (Bytes{1, 0, 1, 0, 0, 0}));
    std::uint32_t none = 0;
    room = 100;
    out.assign(100, 0);
    // A null input with length 0 is the way to fetch kept output without feeding more.
    ASSERT_TRUE(s->Convert(nullptr, &none, out.data(), &room));
    out.resize(room);
    EXPECT_EQ(out, Samples16({2, 2, 3, 3, 4, 4}));

    used = static_cast<std::uint32_t>(in.size());
    room = 0;
    // With no room at all the input is still accepted, so there is pending output for the reset to
    // drop.
    ASSERT_TRUE(s->Convert(in.data(), &used, nullptr, &room));
    s->Reset();
    room = 100;
    out.assign(100, 0);
    ASSERT_TRUE(s->Convert(nullptr, &none, out.data(), &room));
    EXPECT_EQ(room, 0u);
    // A partial frame is not used.
    used = 3;
    room = 100;
    ASSERT_TRUE(s->Convert(in.data(), &used, out.data(), &room));
    // Three bytes hold one 2-byte frame and a half. The odd byte is left to the caller, who must
    // offer it again.
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(room, 4u);
}

TEST(ConversionStream, PcmSizesCountWholeFrames) {
    auto same = audio::OpenConversionStream(Pcm(2, 44100, 16), Pcm(2, 44100, 16));
    std::uint32_t n = 0;
    // SourceSize takes output bytes and gives the input bytes for them; DestinationSize goes the
    // other way. 1001 bytes hold 250 whole 4-byte frames, hence 1000.
    ASSERT_TRUE(same->SourceSize(1001, &n));
    EXPECT_EQ(n, 1000u);
    ASSERT_TRUE(same->DestinationSize(176400, &n));
    EXPECT_EQ(n, 176400u);
    auto wider = audio::OpenConversionStream(Pcm(1, 22050, 8), Pcm(2, 44100, 16));
    ASSERT_TRUE(wider->SourceSize(176400, &n));
    EXPECT_EQ(n, 22050u);
    ASSERT_TRUE(wider->DestinationSize(22050, &n));
    EXPECT_EQ(n, 176400u);
    ASSERT_TRUE(wider->SourceSize(12, &n)); // 3 output frames need 2 source frames
    EXPECT_EQ(n, 2u);
    // Each source byte becomes two 4-byte frames, so the answer is about eight times the input and
    // does not fit in 32 bits. The call fails instead of wrapping round.
    EXPECT_FALSE(wider->DestinationSize(0xFFFFFFFFu, &n));
    EXPECT_FALSE(wider->SourceSize(16, nullptr));
}

std::filesystem::path TempDir() {
    return testcommon::ProcessTempDir("platform_audio_");
}

// True only when the command exits with 0. A tool that is not installed therefore fails the test's
// assertion and does not skip it.
bool RunTool(const std::string& command) {
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

// A file that cannot be opened reads as empty, so callers must check the size themselves.
Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

TEST(ConversionStream, MpegDecodesAsLibmpg123InAnyPieces) {
    const auto dir = TempDir();
    const std::string wav = (dir / "m.wav").string(), mp3 = (dir / "m.mp3").string(), raw = (dir / "m.raw").string();
    ASSERT_TRUE(RunTool("sox -R -n -r 44100 -c 1 -b 16 " + wav + " synth 1 sine 200-2000"));
    ASSERT_TRUE(RunTool("lame --quiet -b 64 -m m " + wav + " " + mp3));
    // The reference is raw samples on standard output. Gapless trimming is off, so the encoder's
    // delay and padding stay in, as they do in a plain decode of the stream.
    ASSERT_TRUE(RunTool("mpg123 -q --no-gapless -s " + mp3 + " > " + raw));
    const Bytes in = ReadFile(mp3), expect = ReadFile(raw);
    // One second of mono 16-bit sound is about 88200 bytes. This stops an empty or cut-off
    // reference from passing as a match.
    ASSERT_GT(expect.size(), 80000u);

    // 8000 bytes a second is the 64 kbit/s given to the encoder. The size answers below follow
    // from this field.
    const WaveFormatWithExtra mpeg = WaveFormatWithExtra::From(WAVEFORMATEX{0x55, 1, 44100, 8000, 1, 0, 12});
    auto s = audio::OpenConversionStream(mpeg, Pcm(1, 44100, 16));
    ASSERT_NE(s, nullptr);
    std::uint32_t n = 0;
    ASSERT_TRUE(s->SourceSize(88200, &n));
    EXPECT_EQ(n, 8000u);
    ASSERT_TRUE(s->DestinationSize(8001, &n));
    // 8001 * 88200 / 8000 is 88211.025, cut down to whole 2-byte frames.
    EXPECT_EQ(n, 88210u);

    // Both seeds use the same stream, so the second round also shows that Reset brings a used
    // decoder back to a clean start.
    for (unsigned seed : {1u, 2u}) {
        std::mt19937 random(seed);
        s->Reset();
        Bytes got;
        std::size_t at = 0;
        // The bound keeps a stream that stops making progress from hanging the test; the size
        // comparison then fails.
        for (int guard = 0; guard < 100000; ++guard) {
            auto length = static_cast<std::uint32_t>(std::min<std::size_t>(random() % 3000, in.size() - at));
            // At least 4 bytes, or two frames, so a result of 0 bytes means that nothing was ready
            // and not that a frame did not fit. The exit test below relies on this.
            Bytes out(random() % 9000 + 4);
            auto room = static_cast<std::uint32_t>(out.size());
            ASSERT_TRUE(s->Convert(in.data() + at, &length, out.data(), &room));
            // Fails only if the stream claims more bytes than were left. It has to run before the
            // position moves on.
            EXPECT_EQ(length, std::min<std::size_t>(length, in.size() - at));
            at += length;
            got.insert(got.end(), out.begin(), out.begin() + room);
            if (at == in.size() && room == 0)
                break;
        }
        EXPECT_EQ(got.size(), expect.size());
        EXPECT_TRUE(got == expect) << seed;
    }
    // Reset drops what was fed and not yet handed out.
    s->Reset();
    auto length = static_cast<std::uint32_t>(in.size());
    std::uint32_t room = 100;
    Bytes out(100);
    // Feeds the whole file but takes at most 100 bytes, leaving decoded sound or unread input
    // inside for the reset to discard.
    ASSERT_TRUE(s->Convert(in.data(), &length, out.data(), &room));
    s->Reset();
    std::uint32_t none = 0;
    room = 100;
    ASSERT_TRUE(s->Convert(nullptr, &none, out.data(), &room));
    EXPECT_EQ(room, 0u);
}

} // namespace
