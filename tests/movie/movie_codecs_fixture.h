#pragma once
// The codec fixtures shared by the movie codec tests: moving gradient
// pictures and a 440 Hz tone, encoded with the ffmpeg command, and the
// measures that compare what a player shows and plays with them.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/media/media_type.h"

namespace movie_codecs {

inline constexpr int kCodecWidth = 160;
inline constexpr int kCodecHeight = 120;
inline constexpr int kCodecFrames = 50; // 2 s at 25 frames a second
inline constexpr int kCodecRate = 44100;
inline constexpr double kToneHz = 440.0;
inline constexpr REFERENCE_TIME kCodecSecond = 10'000'000;

// Frame n: smooth gradients that every codec keeps well, moving with n.
inline std::uint8_t CodecPixel(int n, int x, int y, int channel) {
    switch (channel) {
    case 0:
        return static_cast<std::uint8_t>((x * 255 / kCodecWidth + n * 4) & 0xFF);
    case 1:
        return static_cast<std::uint8_t>(y * 255 / kCodecHeight);
    default:
        return static_cast<std::uint8_t>(128 + 100 * std::sin((x + y + n * 3) / 40.0));
    }
}

inline std::filesystem::path MakeCodecSources(const std::filesystem::path& folder) {
    {
        std::ofstream frames(folder / "frames.rgb", std::ios::binary);
        for (int n = 0; n < kCodecFrames; ++n)
            for (int y = 0; y < kCodecHeight; ++y)
                for (int x = 0; x < kCodecWidth; ++x)
                    for (int c = 0; c < 3; ++c)
                        frames.put(static_cast<char>(CodecPixel(n, x, y, c)));
    }
    {
        std::ofstream tone(folder / "tone.raw", std::ios::binary);
        for (int i = 0; i < kCodecRate * kCodecFrames / 25; ++i) {
            const auto v = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * kToneHz * i / kCodecRate));
            for (int c = 0; c < 2; ++c) {
                tone.put(static_cast<char>(v & 0xFF));
                tone.put(static_cast<char>((v >> 8) & 0xFF));
            }
        }
    }
    return folder;
}

inline bool HasEncoder(const std::string& name) {
    const std::string command = "ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' " + name + " '";
    return std::system(command.c_str()) == 0;
}

// Encodes the generated pictures and tone; `video` and `audio` are ffmpeg
// codec arguments, empty for none.
inline bool EncodeCodecFixture(const std::filesystem::path& folder, const std::string& name, const std::string& video,
                               const std::string& audio, const std::string& extra = "") {
    std::string command = "ffmpeg -hide_banner -loglevel error -y";
    if (!video.empty())
        command += " -f rawvideo -pix_fmt rgb24 -s " + std::to_string(kCodecWidth) + "x" +
                   std::to_string(kCodecHeight) + " -r 25 -i '" + (folder / "frames.rgb").string() + "'";
    if (!audio.empty())
        command += " -f s16le -ar " + std::to_string(kCodecRate) + " -ac 2 -i '" + (folder / "tone.raw").string() + "'";
    if (!video.empty())
        command += " " + video + " -g 10 -bf 0";
    if (!audio.empty())
        command += " " + audio;
    command += " " + extra + " '" + (folder / name).string() + "'";
    return std::system(command.c_str()) == 0;
}

// Mean absolute difference of a captured RGB32 picture from frame n.
inline double FrameDifference(const std::vector<std::uint8_t>& bgrx, int n) {
    if (bgrx.size() < static_cast<std::size_t>(kCodecWidth) * kCodecHeight * 4)
        return 255.0;
    double sum = 0;
    for (int y = 0; y < kCodecHeight; ++y)
        for (int x = 0; x < kCodecWidth; ++x) {
            const std::uint8_t* p = &bgrx[(static_cast<std::size_t>(y) * kCodecWidth + x) * 4];
            sum += std::abs(p[2] - CodecPixel(n, x, y, 0)) + std::abs(p[1] - CodecPixel(n, x, y, 1)) +
                   std::abs(p[0] - CodecPixel(n, x, y, 2));
        }
    return sum / (3.0 * kCodecWidth * kCodecHeight);
}

// The tone's frequency from the cycles of the left channel, counted with
// hysteresis so that coding noise near zero adds none, and timed from the
// first cycle to the last so that a codec's leading silence does not count.
inline double ToneFrequency(const std::vector<std::uint8_t>& pcm) {
    const std::size_t frames = pcm.size() / 4;
    int cycles = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    bool low = false;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(pcm[i * 4] | pcm[i * 4 + 1] << 8);
        if (v < -4000) {
            low = true;
        } else if (low && v > 4000) {
            if (cycles++ == 0)
                first = i;
            last = i;
            low = false;
        }
    }
    return cycles < 2 ? 0.0 : (cycles - 1) / (static_cast<double>(last - first) / kCodecRate);
}

} // namespace movie_codecs
