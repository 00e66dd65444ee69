#pragma once
// Small helpers of the graphics subsystem: a quadratic solver, hex digits, a
// block swap and in-process COM creation.

#include <cstddef>
#include <cstdint>

#include "platform/com/unknown.h"

// Answers 1 for real roots (x1, x2), 0 for complex ones (x1 real part, x2
// imaginary part), -1 when every x solves and -2 when none does.
std::int32_t SolveQuadratic(double* x1, double* x2, double a, double b, double c);
// The lower-case hex digit of n, NUL for 16 and above.
char16_t HexDigit(std::uint32_t n);
// Exchanges two non-overlapping blocks of n bytes.
void SwapBlocks(void* a, void* b, std::size_t n);
// CoCreateInstance without an outer object, in-process.
HRESULT CoCreateInprocInstance(REFCLSID clsid, REFIID iid, void** object);
