#pragma once
// The input-method layer: one input context for the window, with its open
// state, conversion modes, the composition being typed and the last result,
// and the places asked for the composition, candidate and status windows.
//
// The IME's messages (WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION,
// WM_IME_ENDCOMPOSITION, WM_IME_NOTIFY) are posted to the window's queue.
// Each WM_IME_COMPOSITION carries its own strings: while the procedure
// handles it, ImmGetCompositionStringW reads the composition and result of
// that message, not of a later one still queued.
//
// Threads: every call may come from any thread. What a backend must do on
// the user-interface thread (SDL's text input and its input rectangle) is
// carried out there at its next round of taking messages.
//
// Errors: false, 0 or a null context; a negative size from
// ImmGetCompositionStringW (IMM_ERROR_GENERAL).

#include <cstdint>

#include "platform/types.h"
#include "platform/window/window.h"

namespace platform::ime {

// Messages and notifications.
inline constexpr std::uint32_t WM_IME_STARTCOMPOSITION = 0x010D;
inline constexpr std::uint32_t WM_IME_ENDCOMPOSITION = 0x010E;
inline constexpr std::uint32_t WM_IME_COMPOSITION = 0x010F;
inline constexpr std::uint32_t WM_IME_NOTIFY = 0x0282;
inline constexpr window::WPARAM IMN_OPENCANDIDATE = 0x0005;
inline constexpr window::WPARAM IMN_SETOPENSTATUS = 0x0008;

// Composition string parts (lParam of WM_IME_COMPOSITION, index of
// ImmGetCompositionStringW).
inline constexpr std::uint32_t GCS_COMPSTR = 0x0008;
inline constexpr std::uint32_t GCS_COMPATTR = 0x0010;
inline constexpr std::uint32_t GCS_CURSORPOS = 0x0080;
inline constexpr std::uint32_t GCS_RESULTREADSTR = 0x0200;
inline constexpr std::uint32_t GCS_RESULTREADCLAUSE = 0x0400;
inline constexpr std::uint32_t GCS_RESULTSTR = 0x0800;
inline constexpr std::uint32_t GCS_RESULTCLAUSE = 0x1000;
inline constexpr std::uint32_t kResultFlags =
    GCS_RESULTREADSTR | GCS_RESULTREADCLAUSE | GCS_RESULTSTR | GCS_RESULTCLAUSE;

// Attribute bytes of the composition, one per character.
inline constexpr std::uint8_t ATTR_INPUT = 0;
inline constexpr std::uint8_t ATTR_TARGET_CONVERTED = 1;
inline constexpr std::uint8_t ATTR_CONVERTED = 2;
inline constexpr std::uint8_t ATTR_TARGET_NOTCONVERTED = 3;

inline constexpr std::int32_t IMM_ERROR_GENERAL = -2;

// Conversion modes.
inline constexpr std::uint32_t IME_CMODE_NATIVE = 0x0001;
inline constexpr std::uint32_t IME_CMODE_FULLSHAPE = 0x0008;

// Window forms.
inline constexpr std::uint32_t CFS_DEFAULT = 0x0000;
inline constexpr std::uint32_t CFS_POINT = 0x0002;
inline constexpr std::uint32_t CFS_CANDIDATEPOS = 0x0040;

struct COMPOSITIONFORM {
    std::uint32_t dwStyle;
    POINT ptCurrentPos;
    RECT rcArea;
};

struct CANDIDATEFORM {
    std::uint32_t dwIndex; // 0..3
    std::uint32_t dwStyle;
    POINT ptCurrentPos;
    RECT rcArea;
};

// The font asked for the composition window; only recorded.
struct LOGFONTW {
    std::int32_t lfHeight;
    std::int32_t lfWidth;
    std::int32_t lfEscapement;
    std::int32_t lfOrientation;
    std::int32_t lfWeight;
    std::uint8_t lfItalic;
    std::uint8_t lfUnderline;
    std::uint8_t lfStrikeOut;
    std::uint8_t lfCharSet;
    std::uint8_t lfOutPrecision;
    std::uint8_t lfClipPrecision;
    std::uint8_t lfQuality;
    std::uint8_t lfPitchAndFamily;
    char16_t lfFaceName[32];
};

struct InputContext;
using HIMC = InputContext*;

// The window's context; null for a null window or one that is not the
// layer's window. Release it with ImmReleaseContext.
HIMC ImmGetContext(window::HWND window);
bool ImmReleaseContext(window::HWND window, HIMC context);

bool ImmGetOpenStatus(HIMC context);
// A change posts WM_IME_NOTIFY with IMN_SETOPENSTATUS to the window; closing
// also drops a composition in progress.
bool ImmSetOpenStatus(HIMC context, bool open);
bool ImmGetConversionStatus(HIMC context, std::uint32_t* conversion, std::uint32_t* sentence);
bool ImmSetConversionStatus(HIMC context, std::uint32_t conversion, std::uint32_t sentence);

// GCS_COMPSTR and GCS_RESULTSTR give UTF-16 text without a terminator,
// GCS_COMPATTR one byte per character. Returns the size in bytes; with a
// buffer of 0 bytes only the size; IMM_ERROR_GENERAL for another index or a
// buffer that is too small.
std::int32_t ImmGetCompositionStringW(HIMC context, std::uint32_t index, void* buffer, std::uint32_t bytes);

// CFS_POINT places the composition at a client point (SDL's text-input
// rectangle); the other forms are recorded.
bool ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form);
bool ImmSetCandidateWindow(HIMC context, const CANDIDATEFORM* form);
// Screen coordinates.
bool ImmSetStatusWindowPos(HIMC context, const POINT* point);
bool ImmSetCompositionFontW(HIMC context, const LOGFONTW* font);

} // namespace platform::ime
