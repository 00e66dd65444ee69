/*
 * Offers independent, stateless helpers for solving quadratics, printing hex digits, swapping
 * memory and creating COM objects.
 */
#include "graphics/device/graphics_helpers.h"

#include <cmath>
#include <cstring>

#include "platform/com/class_registry.h"

namespace {

constexpr std::uint32_t kClsctxInprocServer = 1;
constexpr std::size_t kSwapStep = 256;

} // namespace

std::int32_t SolveQuadratic(double* x1, double* x2, double a, double b, double c) {
    *x1 = 0.0;
    *x2 = 0.0;
    if (a == 0.0) {
        if (b == 0.0)
            return c == 0.0 ? -1 : -2;
        *x1 = -c / b;
        *x2 = *x1;
        return 1;
    }
    const double p = c / a;
    const double h = -b / (2.0 * a);
    // With x² - 2hx + p = 0 the roots are h ± sqrt(h² - p). For a=1, b=2, c=5: h=-1, p=5, d=-4, so
    // the answer is 0 with x1=-1 and x2=2.
    const double d = h * h - p;
    if (d >= 0.0) {
        // The square root takes the sign of h, so the two never cancel and lose digits; the other
        // root follows from the product p. For x² - 3x + 2: h=1.5, d=0.25, x1=2, x2=2/2=1.
        const double root = h + (h < 0.0 ? -1.0 : 1.0) * std::sqrt(d);
        *x1 = root;
        // Both roots are 0 when b = c = 0; p / x1 would be 0 / 0.
        *x2 = root == 0.0 ? 0.0 : p / root;
        return 1;
    }
    *x1 = h;
    *x2 = std::sqrt(-d);
    return 0;
}

char16_t HexDigit(std::uint32_t n) {
    return n < 16 ? u"0123456789abcdef"[n] : u'\0';
}

void SwapBlocks(void* a, void* b, std::size_t n) {
    // Any size, one bounded step at a time.
    auto* pa = static_cast<unsigned char*>(a);
    auto* pb = static_cast<unsigned char*>(b);
    unsigned char buffer[kSwapStep];
    while (n > 0) {
        // 600 bytes go in steps of 256, 256 and 88, which keeps the stack buffer fixed.
        const std::size_t step = n < kSwapStep ? n : kSwapStep;
        std::memcpy(buffer, pa, step);
        std::memcpy(pa, pb, step);
        std::memcpy(pb, buffer, step);
        pa += step;
        pb += step;
        n -= step;
    }
}

HRESULT CoCreateInprocInstance(REFCLSID clsid, REFIID iid, void** object) {
    return platform::com::CoCreateInstance(clsid, nullptr, kClsctxInprocServer, iid, object);
}
