/*
 * Numbers the 3D sound commands of family 0xB5 without a gap, 34 in all. Listener and sound
 * commands are laid out in parallel runs, so most numbers can be checked against a neighbouring
 * group.
 */
#pragma once
// The 3D sound commands of family 0xB5 (0x10-0x31).

#include <cstdint>

inline constexpr std::uint8_t OPSOUND3D_IS3DSOUND = 0x10;
inline constexpr std::uint8_t OPSOUND3D_LOAD = 0x11;
inline constexpr std::uint8_t OPSOUND3D_LOADNL = 0x12;
inline constexpr std::uint8_t OPSOUND3D_GETCHANNELS = 0x13;
inline constexpr std::uint8_t OPSOUND3D_COMMITSETTINGS = 0x14;
inline constexpr std::uint8_t OPSOUND3D_SETDISTANCEFACTOR = 0x15;
inline constexpr std::uint8_t OPSOUND3D_SETDOPPLERFACTOR = 0x16;
inline constexpr std::uint8_t OPSOUND3D_SETROLLOFFFACTOR = 0x17;
// Position, vector and velocity are set at 0x18 to 0x1A and read back at 0x1B to 0x1D, so the
// getter is the setter plus 3.
inline constexpr std::uint8_t OPSOUND3D_SETLISTENERPOS = 0x18;
inline constexpr std::uint8_t OPSOUND3D_SETLISTENERVECTOR = 0x19;
inline constexpr std::uint8_t OPSOUND3D_SETLISTENERVELOCITY = 0x1A;
inline constexpr std::uint8_t OPSOUND3D_GETLISTENERPOS = 0x1B;
inline constexpr std::uint8_t OPSOUND3D_GETLISTENERVECTOR = 0x1C;
inline constexpr std::uint8_t OPSOUND3D_GETLISTENERVELOCITY = 0x1D;
// The sounds use the same step of 3, but their group holds position, velocity and distance: 0x20
// sets the distance and 0x23 gets it.
inline constexpr std::uint8_t OPSOUND3D_SETSOUNDPOS = 0x1E;
inline constexpr std::uint8_t OPSOUND3D_SETSOUNDVELOCITY = 0x1F;
inline constexpr std::uint8_t OPSOUND3D_SETSOUNDDISTANCE = 0x20;
inline constexpr std::uint8_t OPSOUND3D_GETSOUNDPOS = 0x21;
inline constexpr std::uint8_t OPSOUND3D_GETSOUNDVELOCITY = 0x22;
inline constexpr std::uint8_t OPSOUND3D_GETSOUNDDISTANCE = 0x23;
inline constexpr std::uint8_t OPSOUND3D_FADEVOLUME = 0x24;
inline constexpr std::uint8_t OPSOUND3D_FADEPAN = 0x25;
// Twelve motion commands start here: listener before sound, move before velocity, then line, arc
// and hermite. The velocity arc of a sound is therefore 0x26 + 6 + 3 + 1 = 0x30.
inline constexpr std::uint8_t OPSOUND3D_MOVELISTENERLINE = 0x26;
inline constexpr std::uint8_t OPSOUND3D_MOVELISTENERARC = 0x27;
inline constexpr std::uint8_t OPSOUND3D_MOVELISTENERHERMITE = 0x28;
inline constexpr std::uint8_t OPSOUND3D_VELOCITYLISTENERLINE = 0x29;
inline constexpr std::uint8_t OPSOUND3D_VELOCITYLISTENERARC = 0x2A;
inline constexpr std::uint8_t OPSOUND3D_VELOCITYLISTENERHERMITE = 0x2B;
inline constexpr std::uint8_t OPSOUND3D_MOVESOUNDLINE = 0x2C;
inline constexpr std::uint8_t OPSOUND3D_MOVESOUNDARC = 0x2D;
inline constexpr std::uint8_t OPSOUND3D_MOVESOUNDHERMITE = 0x2E;
inline constexpr std::uint8_t OPSOUND3D_VELOCITYSOUNDLINE = 0x2F;
inline constexpr std::uint8_t OPSOUND3D_VELOCITYSOUNDARC = 0x30;
inline constexpr std::uint8_t OPSOUND3D_VELOCITYSOUNDHERMITE = 0x31;
