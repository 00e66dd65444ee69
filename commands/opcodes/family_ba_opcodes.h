/*
 * Assigns the codes 0x10 to 0x2B of family 0xBA in three blocks, told apart by prefix: general
 * waits and deletions, view effects from 0x17 and polygon effects from 0x1D. Each wait has its
 * deletion three codes higher, as with 0x11 and 0x14. One code, 0x26, carries a k-style name and
 * has no row in kDraw3DRows.
 */
#pragma once
// The 3D drawing effect commands of family 0xBA.

#include <cstdint>

inline constexpr std::uint8_t OPDRAW3D_DELETEALL = 0x10;
inline constexpr std::uint8_t OPDRAW3D_WAITFORPOLYGONEFFECT = 0x11;
inline constexpr std::uint8_t OPDRAW3D_WAITFORPOLYGONSINGLEITEM = 0x12;
inline constexpr std::uint8_t OPDRAW3D_WAITFORPOLYGONMULTIITEM = 0x13;
inline constexpr std::uint8_t OPDRAW3D_DELETEPOLYGONEFFECT = 0x14;
inline constexpr std::uint8_t OPDRAW3D_DELETEPOLYGONSINGLEITEM = 0x15;
inline constexpr std::uint8_t OPDRAW3D_DELETEPOLYGONMULTIITEM = 0x16;
inline constexpr std::uint8_t OPDRAW3DVIEW_MOVEPOINT = 0x17;
inline constexpr std::uint8_t OPDRAW3DVIEW_MOVEAXIS = 0x18;
inline constexpr std::uint8_t OPDRAW3DVIEW_ROTATE = 0x19;
inline constexpr std::uint8_t OPDRAW3DVIEW_RUMBLE = 0x1A;
inline constexpr std::uint8_t OPDRAW3DVIEW_SHAKE = 0x1B;
inline constexpr std::uint8_t OPDRAW3DVIEW_ZOOM = 0x1C;
inline constexpr std::uint8_t OPDRAWPOLYGON_MOVEPOINT = 0x1D;
inline constexpr std::uint8_t OPDRAWPOLYGON_MOVEPOINTARC = 0x1E;
inline constexpr std::uint8_t OPDRAWPOLYGON_MOVEPOINTHERMITE = 0x1F;
inline constexpr std::uint8_t OPDRAWPOLYGON_MOVEDESTRECT = 0x20;
inline constexpr std::uint8_t OPDRAWPOLYGON_MOVESRCRECT = 0x21;
inline constexpr std::uint8_t OPDRAWPOLYGON_SCALING = 0x22;
inline constexpr std::uint8_t OPDRAWPOLYGON_SCALINGEX = 0x23;
inline constexpr std::uint8_t OPDRAWPOLYGON_ALPHAFADE = 0x24;
inline constexpr std::uint8_t OPDRAWPOLYGON_ROTATION = 0x25;
// The family has no name for 0x26.
inline constexpr std::uint8_t kDrawPolygonRotationAngles = 0x26;
// The value jumps from OPDRAWPOLYGON_ROTATION 0x25 to 0x27 because 0x26 is taken by
// kDrawPolygonRotationAngles. Treat 0x26 as used when choosing a code.
inline constexpr std::uint8_t OPDRAWPOLYGON_ROTATIONAXIS = 0x27;
inline constexpr std::uint8_t OPDRAWPOLYGON_RUMBLE = 0x28;
inline constexpr std::uint8_t OPDRAWPOLYGON_SHAKE = 0x29;
inline constexpr std::uint8_t OPDRAWPOLYGON_RUMBLESPRITE = 0x2A;
inline constexpr std::uint8_t OPDRAWPOLYGON_SHAKESPRITE = 0x2B;
