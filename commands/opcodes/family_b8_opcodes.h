/*
 * Numbers the layer commands as one unbroken run from 0x10 to 0x42, split into three neighbouring
 * blocks that share the family byte 0xB8. The blocks are told apart only by name prefix and range,
 * since each constant is a plain byte. Because the blocks touch, a code can't be added at the end
 * of the first or second one without renumbering what follows; the next number after the run is
 * 0x43.
 */
#pragma once
// The layer commands of family 0xB8: layers (0x10-0x2F), drawing into plane
// surfaces (0x30-0x35) and the items of multi-surface layers (0x36-0x42).

#include <cstdint>

inline constexpr std::uint8_t OPLAYER_CREATESURFACE = 0x10;
inline constexpr std::uint8_t OPLAYER_CREATEPLANE = 0x11;
inline constexpr std::uint8_t OPLAYER_CREATEMULTI = 0x12;
inline constexpr std::uint8_t OPLAYER_CREATETOMULTI = 0x13;
inline constexpr std::uint8_t OPLAYER_DELETE = 0x14;
inline constexpr std::uint8_t OPLAYER_DELETEMULTI = 0x15;
inline constexpr std::uint8_t OPLAYER_DELETEALL = 0x16;
inline constexpr std::uint8_t OPLAYER_SETGUIMANAGER = 0x17;
inline constexpr std::uint8_t OPLAYER_SETFILLCOLOR = 0x18;
inline constexpr std::uint8_t OPLAYER_SETMASKTOMANAGER = 0x19;
inline constexpr std::uint8_t OPLAYER_SETMASKTOSURFACE = 0x1A;
inline constexpr std::uint8_t OPLAYER_ISEXISTS = 0x1B;
inline constexpr std::uint8_t OPLAYER_ISACTIVE = 0x1C;
inline constexpr std::uint8_t OPLAYER_ISVISIBLE = 0x1D;
inline constexpr std::uint8_t OPLAYER_ISVALID = 0x1E;
inline constexpr std::uint8_t OPLAYER_SETACTIVE = 0x1F;
inline constexpr std::uint8_t OPLAYER_SETVISIBLE = 0x20;
inline constexpr std::uint8_t OPLAYER_SETVALID = 0x21;
inline constexpr std::uint8_t OPLAYER_SETZPOS = 0x22;
inline constexpr std::uint8_t OPLAYER_SETPOS = 0x23;
inline constexpr std::uint8_t OPLAYER_SETALPHA = 0x24;
inline constexpr std::uint8_t OPLAYER_SETANGLE = 0x25;
inline constexpr std::uint8_t OPLAYER_GETPOS = 0x26;
inline constexpr std::uint8_t OPLAYER_GETALPHA = 0x27;
inline constexpr std::uint8_t OPLAYER_GETANGLE = 0x28;
inline constexpr std::uint8_t OPLAYER_GETSIZE = 0x29;
inline constexpr std::uint8_t OPLAYER_SETDESTSIZE = 0x2A;
inline constexpr std::uint8_t OPLAYER_SETSRCRECT = 0x2B;
inline constexpr std::uint8_t OPLAYER_SETCOLORFILTER = 0x2C;
inline constexpr std::uint8_t OPLAYER_SETBLTFILTER = 0x2D;
inline constexpr std::uint8_t OPLAYER_SETCOLORKEY = 0x2E;
inline constexpr std::uint8_t OPLAYER_SETCOLORKEYPOS = 0x2F;
// From here the prefix changes to OPLAYER_PLANE and the codes 0x30-0x35 form the second block.
// Names can look alike across blocks: OPLAYER_SETFILLCOLOR is 0x18, while OPLAYER_PLANE_FILLCOLOR
// is 0x30.
inline constexpr std::uint8_t OPLAYER_PLANE_FILLCOLOR = 0x30;
inline constexpr std::uint8_t OPLAYER_PLANE_BLTSURFACE = 0x31;
inline constexpr std::uint8_t OPLAYER_PLANE_BLTSURFACEEX = 0x32;
inline constexpr std::uint8_t OPLAYER_PLANE_TEXTOUT = 0x33;
inline constexpr std::uint8_t OPLAYER_PLANE_TEXTOUTEX = 0x34;
inline constexpr std::uint8_t OPLAYER_PLANE_TEXTOUTRAW = 0x35;
inline constexpr std::uint8_t OPLAYER_MULTI_ISEXISTS = 0x36;
inline constexpr std::uint8_t OPLAYER_MULTI_ISVISIBLE = 0x37;
inline constexpr std::uint8_t OPLAYER_MULTI_SETVISIBLE = 0x38;
// From SETZPOS to SETSRCRECT this block repeats the order of the plain layer commands 0x17 higher,
// so SETPOS 0x23 becomes 0x3A. The three codes before it don't fit that distance: SETVISIBLE goes
// from 0x20 to 0x38, which is 0x18.
inline constexpr std::uint8_t OPLAYER_MULTI_SETZPOS = 0x39;
inline constexpr std::uint8_t OPLAYER_MULTI_SETPOS = 0x3A;
inline constexpr std::uint8_t OPLAYER_MULTI_SETALPHA = 0x3B;
inline constexpr std::uint8_t OPLAYER_MULTI_SETANGLE = 0x3C;
inline constexpr std::uint8_t OPLAYER_MULTI_GETPOS = 0x3D;
inline constexpr std::uint8_t OPLAYER_MULTI_GETALPHA = 0x3E;
inline constexpr std::uint8_t OPLAYER_MULTI_GETANGLE = 0x3F;
inline constexpr std::uint8_t OPLAYER_MULTI_GETSIZE = 0x40;
inline constexpr std::uint8_t OPLAYER_MULTI_SETDESTSIZE = 0x41;
inline constexpr std::uint8_t OPLAYER_MULTI_SETSRCRECT = 0x42;
