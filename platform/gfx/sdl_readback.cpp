#include "platform/gfx/sdl_readback.h"

#include <SDL.h>

namespace platform::gfx::sdl {

std::uint32_t ReadShownPixel(std::int32_t x, std::int32_t y) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return 0;
    for (Uint32 id = 1; id < 256; ++id) {
        SDL_Window* window = SDL_GetWindowFromID(id);
        if (window == nullptr)
            continue;
        SDL_Surface* s = SDL_GetWindowSurface(window);
        if (s == nullptr || x < 0 || y < 0 || x >= s->w || y >= s->h)
            return 0;
        std::uint32_t out = 0;
        if (SDL_LockSurface(s) == 0) {
            const auto* row = static_cast<const std::uint8_t*>(s->pixels) + static_cast<std::ptrdiff_t>(y) * s->pitch;
            Uint32 raw = 0;
            const int bpp = s->format->BytesPerPixel;
            SDL_memcpy(&raw, row + x * bpp, static_cast<size_t>(bpp));
            Uint8 r, g, b;
            SDL_GetRGB(raw, s->format, &r, &g, &b);
            out = 0xFF000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | b;
            SDL_UnlockSurface(s);
        }
        return out;
    }
    return 0;
}

} // namespace platform::gfx::sdl
