/*
 * Reads back what an SDL window's surface holds, as one pixel or as a whole frame. Both readers
 * look up the surface anew on each call, lock it, convert from its own pixel format to opaque
 * 0xFFRRGGBB, and unlock it before returning.
 */
#include "platform/gfx/sdl_readback.h"

#include <SDL.h>

namespace platform::gfx::sdl {

namespace {

// Tries ids 1 to 255 and takes the first that names a window. The surface belongs to that window,
// so callers must not free it.
SDL_Surface* FirstWindowSurface() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return nullptr;
    for (Uint32 id = 1; id < 256; ++id) {
        if (SDL_Window* window = SDL_GetWindowFromID(id))
            return SDL_GetWindowSurface(window);
    }
    return nullptr;
}

// One pixel of a locked surface as opaque 0xRRGGBB.
std::uint32_t PixelAt(const SDL_Surface* s, std::int32_t x, std::int32_t y) {
    const auto* row = static_cast<const std::uint8_t*>(s->pixels) + static_cast<std::ptrdiff_t>(y) * s->pitch;
    // A pixel narrower than four bytes fills only part of raw, so the rest must start at zero.
    Uint32 raw = 0;
    const int bpp = s->format->BytesPerPixel;
    SDL_memcpy(&raw, row + x * bpp, static_cast<size_t>(bpp));
    Uint8 r, g, b;
    SDL_GetRGB(raw, s->format, &r, &g, &b);
    return 0xFF000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | b;
}

} // namespace

// A pixel that was read has alpha 255, so 0 can only mean failure, a point outside the surface
// included.
std::uint32_t ReadShownPixel(std::int32_t x, std::int32_t y) {
    SDL_Surface* s = FirstWindowSurface();
    if (s == nullptr || x < 0 || y < 0 || x >= s->w || y >= s->h)
        return 0;
    std::uint32_t out = 0;
    if (SDL_LockSurface(s) == 0) {
        out = PixelAt(s, x, y);
        SDL_UnlockSurface(s);
    }
    return out;
}

bool ReadShownFrame(std::vector<std::uint32_t>& pixels, std::int32_t& width, std::int32_t& height) {
    SDL_Surface* s = FirstWindowSurface();
    // On failure the caller's pixels, width and height are left untouched.
    if (s == nullptr || SDL_LockSurface(s) != 0)
        return false;
    width = s->w;
    height = s->h;
    pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                PixelAt(s, x, y);
    SDL_UnlockSurface(s);
    return true;
}

} // namespace platform::gfx::sdl
