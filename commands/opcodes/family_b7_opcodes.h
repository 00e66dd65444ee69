/*
 * Gives each texture and vertex command its second byte, running without gaps from 0x10 to 0x2E.
 * The values are meaningful only together with the family byte 0xB7, because other families reuse
 * the same numbers. The kTextureRows table names these constants in the same order, so a change
 * here has to be carried over there.
 */
#pragma once
// The texture and vertex commands of family 0xB7.

#include <cstdint>

inline constexpr std::uint8_t OPTEXTURE_ISDRAWSPRITE = 0x10;
inline constexpr std::uint8_t OPTEXTURE_SETDRAWSPRITE = 0x11;
inline constexpr std::uint8_t OPTEXTURE_SETRENDERMODE = 0x12;
inline constexpr std::uint8_t OPTEXTURE_SETRENDERFILTER = 0x13;
inline constexpr std::uint8_t OPTEXTURE_SETVERTEXSHADER = 0x14;
inline constexpr std::uint8_t OPTEXTURE_SETPIXELSHADER = 0x15;
inline constexpr std::uint8_t OPTEXTURE_SETCOLORSHADER = 0x16;
inline constexpr std::uint8_t OPTEXTURE_COPYRENDERSTATUS = 0x17;
inline constexpr std::uint8_t OPTEXTURE_COPYVERTEXSTATUS = 0x18;
inline constexpr std::uint8_t OPTEXTURE_SETENABLEINDEX = 0x19;
inline constexpr std::uint8_t OPTEXTURE_SETVERTEXCOUNT = 0x1A;
inline constexpr std::uint8_t OPTEXTURE_SETINDEXCOUNT = 0x1B;
inline constexpr std::uint8_t OPTEXTURE_SETVERTEX = 0x1C;
inline constexpr std::uint8_t OPTEXTURE_SETVERTEXCLR = 0x1D;
inline constexpr std::uint8_t OPTEXTURE_SETVERTEXNORMAL = 0x1E;
inline constexpr std::uint8_t OPTEXTURE_SETINDEXNUM = 0x1F;
inline constexpr std::uint8_t OPTEXTURE_SETINDEXARRAY = 0x20;
inline constexpr std::uint8_t OPTEXTURE_SETVERTEXALPHA = 0x21;
inline constexpr std::uint8_t OPTEXTURE_SETVERTEXRECT = 0x22;
inline constexpr std::uint8_t OPTEXTURE_SETVERTEXRECTEX = 0x23;
inline constexpr std::uint8_t OPTEXTURE_SETVERTEXRECTFULL = 0x24;
// The readers follow the setters at no fixed distance. SETVERTEXCOUNT 0x1A and GETVERTEXCOUNT 0x25
// are 0x0B apart, but SETVERTEXNORMAL 0x1E and GETVERTEXNORMAL 0x28 are 0x0A apart, since
// SETVERTEXCLR has no reader. Don't compute one code from the other.
inline constexpr std::uint8_t OPTEXTURE_GETVERTEXCOUNT = 0x25;
inline constexpr std::uint8_t OPTEXTURE_GETINDEXCOUNT = 0x26;
inline constexpr std::uint8_t OPTEXTURE_GETVERTEX = 0x27;
inline constexpr std::uint8_t OPTEXTURE_GETVERTEXNORMAL = 0x28;
inline constexpr std::uint8_t OPTEXTURE_GETINDEXNUM = 0x29;
inline constexpr std::uint8_t OPTEXTURE_GETINDEXARRAY = 0x2A;
inline constexpr std::uint8_t OPTEXTURE_MODIFYVERTEX = 0x2B;
inline constexpr std::uint8_t OPTEXTURE_SETMANUALFOCUSMODE = 0x2C;
inline constexpr std::uint8_t OPTEXTURE_SETAUTOFOCUSMODE = 0x2D;
inline constexpr std::uint8_t OPTEXTURE_RESETFOCUSMODE = 0x2E;
