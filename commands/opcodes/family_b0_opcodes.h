/*
 * Numbers the system commands of family 0xB0 from 0x10 to 0x4A, with one value in that range left
 * out, which makes 58 commands. A number identifies a command only together with its family: 0x30
 * is the resolution check here but the status update in family 0xA7. Each constant is a
 * std::uint8_t, so a number must stay at or below 0xFF; 0x100 would be cut down to 0.
 */
#pragma once
// The system commands of family 0xB0: the application, dialogs, files,
// display, resolution, script preparation and settings.

#include <cstdint>

inline constexpr std::uint8_t OPSYSTEM_POSTQUIT = 0x10;
inline constexpr std::uint8_t OPSYSTEM_POSTRESET = 0x11;
inline constexpr std::uint8_t OPSYSTEM_POSTEXIT = 0x12;
inline constexpr std::uint8_t OPSYSTEM_SETEXITEVENT = 0x13;
inline constexpr std::uint8_t OPSYSTEM_RESETEXITEVENT = 0x14;
inline constexpr std::uint8_t OPSYSTEM_SHELLEXEC = 0x15;
inline constexpr std::uint8_t OPSYSTEM_CREATEPROCESS = 0x16;
inline constexpr std::uint8_t OPSYSTEM_MESSAGEBOX = 0x17;
inline constexpr std::uint8_t OPSYSTEM_GETDIALOGRESULT = 0x18;
// Family 0xB1 has a command with the same ending, OPSTATUS_ISEXISTSFILE, numbered 0x24. The prefix
// is what keeps the two constants apart, as both headers declare their names in the global
// namespace.
inline constexpr std::uint8_t OPSYSTEM_ISEXISTSFILE = 0x19;
inline constexpr std::uint8_t OPSYSTEM_ISEXISTSFILEARC = 0x1A;
inline constexpr std::uint8_t OPSYSTEM_GETFILESIZE = 0x1B;
inline constexpr std::uint8_t OPSYSTEM_COPYFILE = 0x1C;
inline constexpr std::uint8_t OPSYSTEM_GETINISETTING = 0x1D;
inline constexpr std::uint8_t OPSYSTEM_SETREGISTORY = 0x1E;
inline constexpr std::uint8_t OPSYSTEM_GETREGISTORY = 0x1F;
inline constexpr std::uint8_t OPSYSTEM_SETCLIPBOARD = 0x20;
inline constexpr std::uint8_t OPSYSTEM_GETCLIPBOARD = 0x21;
inline constexpr std::uint8_t OPSYSTEM_ENUMFONTS = 0x22;
inline constexpr std::uint8_t OPSYSTEM_MOUNTARCHIVE = 0x23;
inline constexpr std::uint8_t OPSYSTEM_MOUNTARCHIVEEX = 0x24;
inline constexpr std::uint8_t OPSYSTEM_UNMOUNTARCHIVE = 0x25;
inline constexpr std::uint8_t OPSYSTEM_GETSYSTEMVERSION = 0x26;
inline constexpr std::uint8_t OPSYSTEM_GETGAMEINFORMATION = 0x27;
inline constexpr std::uint8_t OPSYSTEM_SETCAPTION = 0x28;
inline constexpr std::uint8_t OPSYSTEM_RESETCAPTION = 0x29;
inline constexpr std::uint8_t OPSYSTEM_ISFULLSCREEN = 0x2A;
inline constexpr std::uint8_t OPSYSTEM_SETFULLSCREEN = 0x2B;
inline constexpr std::uint8_t OPSYSTEM_SWITCHSCREEN = 0x2C;
inline constexpr std::uint8_t OPSYSTEM_GETDRAWSIZE = 0x2D;
inline constexpr std::uint8_t OPSYSTEM_GETWINDOWSIZE = 0x2E;
inline constexpr std::uint8_t OPSYSTEM_GETSCREENSIZE = 0x2F;
inline constexpr std::uint8_t OPSYSTEM_ISVALIDRESOLUTION = 0x30;
inline constexpr std::uint8_t OPSYSTEM_GETRESOLUTION = 0x31;
inline constexpr std::uint8_t OPSYSTEM_SETRESOLUTION = 0x32;
inline constexpr std::uint8_t OPSYSTEM_READYTOLOAD = 0x33;
inline constexpr std::uint8_t OPSYSTEM_ISREADYTOLOAD = 0x34;
inline constexpr std::uint8_t OPSYSTEM_PREPARESCRIPT = 0x35;
inline constexpr std::uint8_t OPSYSTEM_ISPREPARESCRIPT = 0x36;
inline constexpr std::uint8_t OPSYSTEM_EXPIRESCRIPT = 0x37;
inline constexpr std::uint8_t OPSYSTEM_CACHESURFACE = 0x38;
inline constexpr std::uint8_t OPSYSTEM_EXPIRESURFACE = 0x39;
inline constexpr std::uint8_t OPSYSTEM_GETSHADERVERSION = 0x3A;
// The numbering steps from 0x3A to 0x3C here, so a value cannot be found by counting lines past
// this point. This is the 44th constant, although 0x3C - 0x10 + 1 gives 45.
inline constexpr std::uint8_t OPSYSTEM_ISENABLEDMOVIE = 0x3C;
inline constexpr std::uint8_t OPSYSTEM_RESETSETTINGS = 0x3D;
// The typed setters and getters keep the same order, integer, float, string, so each getter is its
// setter plus 3: the float setter 0x3F pairs with the float getter 0x42.
inline constexpr std::uint8_t OPSYSTEM_SETSETTINGINTEGER = 0x3E;
inline constexpr std::uint8_t OPSYSTEM_SETSETTINGFLOAT = 0x3F;
inline constexpr std::uint8_t OPSYSTEM_SETSETTINGSTRING = 0x40;
inline constexpr std::uint8_t OPSYSTEM_GETSETTINGINTEGER = 0x41;
inline constexpr std::uint8_t OPSYSTEM_GETSETTINGFLOAT = 0x42;
inline constexpr std::uint8_t OPSYSTEM_GETSETTINGSTRING = 0x43;
// Unlike the typed settings above, the global settings have a single setter and a single getter,
// next to each other at 0x44 and 0x45.
inline constexpr std::uint8_t OPSYSTEM_SETGLOBALSETTINGS = 0x44;
inline constexpr std::uint8_t OPSYSTEM_GETGLOBALSETTINGS = 0x45;
inline constexpr std::uint8_t OPSYSTEM_DELETEGLOBALSETTINGS = 0x46;
inline constexpr std::uint8_t OPSYSTEM_ISEXISTSGLOBALSETTINGS = 0x47;
inline constexpr std::uint8_t OPSYSTEM_UPDATETEXTSETTINGS = 0x48;
inline constexpr std::uint8_t OPSYSTEM_UPDATESOUNDSETTINGS = 0x49;
inline constexpr std::uint8_t OPSYSTEM_UPDATEINPUTSETTINGS = 0x4A;
