/*
 * Numbers the 34 commands of family 0xBB without gaps from 0x10 to 0x31. After the common deletion
 * at 0x10 come five waits and five deletions, then the effects grouped by target: GUI objects from
 * 0x1B, layers from 0x1F and layer surfaces from 0x28. Several effect names recur under different
 * prefixes, so the prefix is part of the meaning: MOVEPOINT is 0x1B for a GUI object and 0x1F for
 * a layer.
 */
#pragma once
// The 2D drawing effect commands of family 0xBB: waits and deletions
// (OPDRAW2D), effects on GUI objects and layer items, and the transitions
// of layer surfaces (OPDRAWSURFACE, 0x28-0x31).

#include <cstdint>

inline constexpr std::uint8_t OPDRAW2D_DELETEALL = 0x10;
inline constexpr std::uint8_t OPDRAW2D_WAITFORLAYEREFFECT = 0x11;
inline constexpr std::uint8_t OPDRAW2D_WAITFORLAYERSINGLEITEM = 0x12;
inline constexpr std::uint8_t OPDRAW2D_WAITFORLAYERMULTIITEM = 0x13;
inline constexpr std::uint8_t OPDRAW2D_WAITFORGUISINGLEOBJECT = 0x14;
inline constexpr std::uint8_t OPDRAW2D_WAITFORGUIMULTIOBJECT = 0x15;
// The five deletions repeat the order of the five waits, each 5 higher: WAITFORLAYEREFFECT 0x11
// pairs with DELETELAYEREFFECT 0x16, and WAITFORGUIMULTIOBJECT 0x15 with 0x1A. Family 0xBA has
// three such pairs, 3 apart.
inline constexpr std::uint8_t OPDRAW2D_DELETELAYEREFFECT = 0x16;
inline constexpr std::uint8_t OPDRAW2D_DELETELAYERSINGLEITEM = 0x17;
inline constexpr std::uint8_t OPDRAW2D_DELETELAYERMULTIITEM = 0x18;
inline constexpr std::uint8_t OPDRAW2D_DELETEGUISINGLEOBJECT = 0x19;
inline constexpr std::uint8_t OPDRAW2D_DELETEGUIMULTIOBJECT = 0x1A;
inline constexpr std::uint8_t OPDRAWGUIOBJECT_MOVEPOINT = 0x1B;
inline constexpr std::uint8_t OPDRAWGUIOBJECT_ALPHAFADE = 0x1C;
inline constexpr std::uint8_t OPDRAWGUIOBJECT_RUMBLE = 0x1D;
inline constexpr std::uint8_t OPDRAWGUIOBJECT_SHAKE = 0x1E;
inline constexpr std::uint8_t OPDRAWLAYER_MOVEPOINT = 0x1F;
inline constexpr std::uint8_t OPDRAWLAYER_MOVEPOINTARC = 0x20;
inline constexpr std::uint8_t OPDRAWLAYER_MOVEPOINTHERMITE = 0x21;
inline constexpr std::uint8_t OPDRAWLAYER_MOVEDESTSIZE = 0x22;
inline constexpr std::uint8_t OPDRAWLAYER_MOVESRCRECT = 0x23;
inline constexpr std::uint8_t OPDRAWLAYER_ALPHAFADE = 0x24;
inline constexpr std::uint8_t OPDRAWLAYER_ROTATION = 0x25;
inline constexpr std::uint8_t OPDRAWLAYER_RUMBLE = 0x26;
inline constexpr std::uint8_t OPDRAWLAYER_SHAKE = 0x27;
inline constexpr std::uint8_t OPDRAWSURFACE_RINGSURFACE = 0x28;
inline constexpr std::uint8_t OPDRAWSURFACE_FILTERCOLOR = 0x29;
inline constexpr std::uint8_t OPDRAWSURFACE_CROSSFADE = 0x2A;
inline constexpr std::uint8_t OPDRAWSURFACE_MASKFADE = 0x2B;
inline constexpr std::uint8_t OPDRAWSURFACE_MASKCROSSFADE = 0x2C;
inline constexpr std::uint8_t OPDRAWSURFACE_MASKMIXDRAW = 0x2D;
inline constexpr std::uint8_t OPDRAWSURFACE_FILTERCROSSFADE = 0x2E;
inline constexpr std::uint8_t OPDRAWSURFACE_WAVEWIPE = 0x2F;
inline constexpr std::uint8_t OPDRAWSURFACE_WAVESHAVE = 0x30;
inline constexpr std::uint8_t OPDRAWSURFACE_RIPPLEWAVE = 0x31;
