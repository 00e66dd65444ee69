#pragma once
// Writes small Ogg movies for the tests: generated pictures encoded with
// libtheoraenc and tones encoded with libvorbisenc, in one file with the
// pages of both streams interleaved.

#include <cstdint>
#include <vector>

namespace ogg_fixture {

enum class Chroma { k420, k422, k444 };

struct Options {
    bool video = true;
    bool audio = false;
    std::uint32_t width = 64; // the picture
    std::uint32_t height = 48;
    std::uint32_t picX = 0; // picture offset inside the coded frame
    std::uint32_t picY = 0;
    Chroma chroma = Chroma::k420;
    std::uint32_t frames = 12;
    std::uint32_t fpsNumerator = 25;
    std::uint32_t fpsDenominator = 1;
    std::uint32_t keyframeInterval = 64;
    // Noise compresses badly, so frame packets span pages.
    bool noise = false;
    // The picture submitted as frame duplicateAt is repeated `duplicates`
    // more times as empty packets.
    std::uint32_t duplicateAt = 0xFFFFFFFFu;
    int duplicates = 0;
    int channels = 2;
    int rate = 44100;
};

struct Movie {
    std::vector<std::uint8_t> bytes;
    // From the encoder's own granule arithmetic on the last video page.
    std::int64_t lastGranule = -1;
    std::int64_t expectedFrames = 0;
    double expectedSeconds = 0;
    std::uint32_t theoraSerial = 0;
    std::uint32_t vorbisSerial = 0;
};

Movie Write(const Options& options);

} // namespace ogg_fixture
