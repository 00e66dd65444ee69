#pragma once
// The family bytes of the scene's extended commands. The interpreter hands
// every one of them to the scene script process, which calls the handler
// installed for the byte.

#include <cstdint>

#include "script/vm/interp/opcodes.h"

// kFamilyText (0xA7) is the machine's: its OPTEXT rows live there, the
// scene adds the OPTEXTEX rows.
inline constexpr std::uint8_t kFamilySystem = 0xB0;
inline constexpr std::uint8_t kFamilyStatus = 0xB1;
inline constexpr std::uint8_t kFamilyCharacter = 0xB2;
inline constexpr std::uint8_t kFamilyTimerInput = 0xB3;
inline constexpr std::uint8_t kFamilySoundMovie = 0xB4;
inline constexpr std::uint8_t kFamilySound3D = 0xB5;
inline constexpr std::uint8_t kFamilyPolygon = 0xB6;
inline constexpr std::uint8_t kFamilyTexture = 0xB7;
inline constexpr std::uint8_t kFamilyLayer = 0xB8;
inline constexpr std::uint8_t kFamilyGuiObject = 0xB9;
inline constexpr std::uint8_t kFamilyDraw3D = 0xBA;
inline constexpr std::uint8_t kFamilyDraw2D = 0xBB;
inline constexpr std::uint8_t kFamilyTextWindow = 0xC4;
inline constexpr std::uint8_t kFamilyButtonSlider = 0xC5;
inline constexpr std::uint8_t kFamilyLineEdit = 0xC6;
inline constexpr std::uint8_t kFamilyMenuBar = 0xC7;
inline constexpr std::uint8_t kFamilyMouseEx = 0xC8;

// The bytes a scene handler may be installed on: 0xA7, 0xB0-0xBB, 0xC4-0xC8.
inline constexpr bool IsSceneCommandFamily(std::uint8_t family) {
    return family == kFamilyText || (family >= kFamilySystem && family <= kFamilyDraw2D) ||
           (family >= kFamilyTextWindow && family <= kFamilyMouseEx);
}

// Sub-opcodes of every family start here.
inline constexpr std::uint8_t kFirstSceneSubOpcode = 0x10;
