/*
 * Numbers the polygon commands of family 0xB6 from 0x10 to 0x41 without a gap, 50 in all. Setters
 * and getters are grouped, but not every setter has a getter, so the distance between the two
 * varies and a getter's number must be taken from its constant and not worked out from the setter.
 */
#pragma once
// The polygon commands of family 0xB6: creation, render targets and the view
// camera (0x10-0x29), the state of one polygon (0x2A-0x41).

#include <cstdint>

inline constexpr std::uint8_t OPPOLYGON_CREATETEXTURE = 0x10;
inline constexpr std::uint8_t OPPOLYGON_CREATESURFACE = 0x11;
inline constexpr std::uint8_t OPPOLYGON_CREATERENDERTEXTURE = 0x12;
inline constexpr std::uint8_t OPPOLYGON_LOADMESHFROMX = 0x13;
inline constexpr std::uint8_t OPPOLYGON_LOADMESHTEXTURE = 0x14;
inline constexpr std::uint8_t OPPOLYGON_DELETE = 0x15;
inline constexpr std::uint8_t OPPOLYGON_DELETEALL = 0x16;
inline constexpr std::uint8_t OPPOLYGON_DUPLICATETEXTURE = 0x17;
inline constexpr std::uint8_t OPPOLYGON_SETLAYERMANAGER = 0x18;
inline constexpr std::uint8_t OPPOLYGON_SETRENDERTARGET = 0x19;
inline constexpr std::uint8_t OPPOLYGON_SETBACKACTIVE = 0x1A;
inline constexpr std::uint8_t OPPOLYGON_SETBACKVISIBLE = 0x1B;
inline constexpr std::uint8_t OPPOLYGON_SETCLEARPARAM = 0x1C;
// The view has four setters but three getters, with none for the angle. The position pair is 4
// apart, 0x1D and 0x21, while the axis and the field of view are 3 apart, as in 0x1F and 0x22.
inline constexpr std::uint8_t OPPOLYGON_SETVIEWPOS = 0x1D;
inline constexpr std::uint8_t OPPOLYGON_SETVIEWANGLE = 0x1E;
inline constexpr std::uint8_t OPPOLYGON_SETVIEWAXIS = 0x1F;
inline constexpr std::uint8_t OPPOLYGON_SETVIEWFOV = 0x20;
inline constexpr std::uint8_t OPPOLYGON_GETVIEWPOS = 0x21;
inline constexpr std::uint8_t OPPOLYGON_GETVIEWAXIS = 0x22;
inline constexpr std::uint8_t OPPOLYGON_GETVIEWFOV = 0x23;
inline constexpr std::uint8_t OPPOLYGON_ENABLELIGHT = 0x24;
inline constexpr std::uint8_t OPPOLYGON_SETDIRLIGHT = 0x25;
inline constexpr std::uint8_t OPPOLYGON_SETPOINTLIGHT = 0x26;
inline constexpr std::uint8_t OPPOLYGON_ENABLEFOGMODE = 0x27;
inline constexpr std::uint8_t OPPOLYGON_SETFOGLINEAR = 0x28;
inline constexpr std::uint8_t OPPOLYGON_SETFOGEXP = 0x29;
// The second group, on the state of one polygon, begins here and holds 24 commands.
inline constexpr std::uint8_t OPPOLYGON_ISEXISTS = 0x2A;
inline constexpr std::uint8_t OPPOLYGON_ISVISIBLE = 0x2B;
inline constexpr std::uint8_t OPPOLYGON_ISVALID = 0x2C;
inline constexpr std::uint8_t OPPOLYGON_SETVISIBLE = 0x2D;
inline constexpr std::uint8_t OPPOLYGON_SETVALID = 0x2E;
inline constexpr std::uint8_t OPPOLYGON_SETZPOS = 0x2F;
inline constexpr std::uint8_t OPPOLYGON_SETZWRITECMP = 0x30;
inline constexpr std::uint8_t OPPOLYGON_SETPOS = 0x31;
// The plain and EX forms of scaling and angle are separate setters, yet each property has one
// getter. That shifts the pairs: scaling is 0x32 and 0x3B, 9 apart, alpha 0x34 and 0x3C, 8 apart,
// and axis 0x37 and 0x3E, 7 apart.
inline constexpr std::uint8_t OPPOLYGON_SETSCALING = 0x32;
inline constexpr std::uint8_t OPPOLYGON_SETSCALINGEX = 0x33;
inline constexpr std::uint8_t OPPOLYGON_SETALPHA = 0x34;
inline constexpr std::uint8_t OPPOLYGON_SETANGLE = 0x35;
inline constexpr std::uint8_t OPPOLYGON_SETANGLEEX = 0x36;
inline constexpr std::uint8_t OPPOLYGON_SETAXIS = 0x37;
inline constexpr std::uint8_t OPPOLYGON_SETDESTRECT = 0x38;
inline constexpr std::uint8_t OPPOLYGON_SETSRCRECT = 0x39;
inline constexpr std::uint8_t OPPOLYGON_GETPOS = 0x3A;
inline constexpr std::uint8_t OPPOLYGON_GETSCALING = 0x3B;
inline constexpr std::uint8_t OPPOLYGON_GETALPHA = 0x3C;
inline constexpr std::uint8_t OPPOLYGON_GETANGLE = 0x3D;
inline constexpr std::uint8_t OPPOLYGON_GETAXIS = 0x3E;
// The size, the texture count and the texture name, 0x3F to 0x41, can be queried but have no
// setter among these constants.
inline constexpr std::uint8_t OPPOLYGON_GETSIZE = 0x3F;
inline constexpr std::uint8_t OPPOLYGON_GETTEXCOUNT = 0x40;
inline constexpr std::uint8_t OPPOLYGON_GETTEXNAME = 0x41;
