#pragma once
// Row loops of the one-image pixel operations whose pixels do not depend on
// their neighbours: the keyed fill, add, subtract, multiply, sepia, grey,
// invert and threshold. Each loop comes in forms that give every pixel the
// same bits: the per-pixel rules (the reference, and the only form where
// SSE2 is absent), 16-byte SSE2 blocks, and 32-byte AVX2 blocks where the
// processor has them. The block forms take a row's last bytes (fewer than
// one block) through a scratch block, so nothing outside the rows is read
// or written.

#include <cstdint>

// A locked rectangle: the address of its first pixel, the pitch in bytes,
// and its size in pixels.
struct PixelArea {
    std::uint8_t* m_bits = nullptr;
    std::int64_t m_pitch = 0;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
};

// What a loop reads besides the pixels.
struct PixelRowArgs {
    std::uint32_t m_format = 0; // A8, X8R8G8B8 or A8R8G8B8
    std::uint32_t m_value = 0;  // the operation's value (ARGB colour or thresholds)
    std::uint32_t m_key24 = 0;  // X8R8G8B8: the native key, its low 24 bits compared
    std::uint32_t m_key32 = 0;  // X8R8G8B8: the key as stored, the whole pixel compared
};

enum class PixelRowForm { PerPixel, Sse2, Avx2 };

// Whether this build and processor offer a form; PerPixel always.
bool HasPixelRowForm(PixelRowForm form);
// The fastest form offered, chosen once.
PixelRowForm BestPixelRowForm();

// Runs op over the area with the format's rules. False, with nothing
// touched, for a code or format the loops do not serve (sepia and grey on
// A8, the keyed fill on formats with alpha) or a form not offered.
bool RunPixelRows(PixelRowForm form, std::uint32_t op, const PixelRowArgs& args, const PixelArea& area);
