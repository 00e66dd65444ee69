/*
 * Numbers the status commands of family 0xB1 from 0x10 to 0x33 without a gap, 36 in all. The row
 * table of the family names every one of these constants, so renumbering one here changes its row
 * as well, while removing or renaming one stops that table from compiling.
 */
#pragma once
// The status commands of family 0xB1: execute status, waits, status
// snapshots, captures and status and user files.

#include <cstdint>

inline constexpr std::uint8_t OPSTATUS_GETEXECSTATUS = 0x10;
inline constexpr std::uint8_t OPSTATUS_SETEXECSTATUS = 0x11;
inline constexpr std::uint8_t OPSTATUS_ISAUTOMODE = 0x12;
inline constexpr std::uint8_t OPSTATUS_ISSKIPMODE = 0x13;
inline constexpr std::uint8_t OPSTATUS_SETSAVEMODE = 0x14;
inline constexpr std::uint8_t OPSTATUS_SUSPENDEVENT = 0x15;
inline constexpr std::uint8_t OPSTATUS_RESUMEEVENT = 0x16;
inline constexpr std::uint8_t OPSTATUS_STOPONEFRAMEEVENT = 0x17;
inline constexpr std::uint8_t OPSTATUS_RESETEVENT = 0x18;
inline constexpr std::uint8_t OPSTATUS_STORELOCALSTATUS = 0x19;
inline constexpr std::uint8_t OPSTATUS_STOREGLOBALSTATUS = 0x1A;
inline constexpr std::uint8_t OPSTATUS_ISSTORESTATUS = 0x1B;
inline constexpr std::uint8_t OPSTATUS_EXPIRESTATUS = 0x1C;
inline constexpr std::uint8_t OPSTATUS_ISBACKUPSTATUS = 0x1D;
inline constexpr std::uint8_t OPSTATUS_BACKUPSTATUS = 0x1E;
inline constexpr std::uint8_t OPSTATUS_RESTORESTATUS = 0x1F;
inline constexpr std::uint8_t OPSTATUS_RESETSTATUS = 0x20;
inline constexpr std::uint8_t OPSTATUS_CAPTURESCREEN = 0x21;
inline constexpr std::uint8_t OPSTATUS_CAPTURETEXTURE = 0x22;
inline constexpr std::uint8_t OPSTATUS_WRITESCREEN = 0x23;
inline constexpr std::uint8_t OPSTATUS_ISEXISTSFILE = 0x24;
inline constexpr std::uint8_t OPSTATUS_ISVALIDFILE = 0x25;
// Load and read are two separate commands, as are save and write, so 0x26 to 0x29 are four
// distinct numbers and not aliases of two operations.
inline constexpr std::uint8_t OPSTATUS_LOADSTATUS = 0x26;
inline constexpr std::uint8_t OPSTATUS_READSTATUS = 0x27;
inline constexpr std::uint8_t OPSTATUS_SAVESTATUS = 0x28;
inline constexpr std::uint8_t OPSTATUS_WRITESTATUS = 0x29;
inline constexpr std::uint8_t OPSTATUS_SETSTATUSNOTE = 0x2A;
inline constexpr std::uint8_t OPSTATUS_SETSTATUSATTR = 0x2B;
inline constexpr std::uint8_t OPSTATUS_MOVEFILE = 0x2C;
inline constexpr std::uint8_t OPSTATUS_COPYFILE = 0x2D;
inline constexpr std::uint8_t OPSTATUS_EXCHANGEFILE = 0x2E;
inline constexpr std::uint8_t OPSTATUS_DELETEFILE = 0x2F;
// The user file commands have no exchange entry, so their distance from the plain file commands is
// not constant: move goes from 0x2C to 0x30, which is 4, but delete goes from 0x2F to 0x32, which
// is 3.
inline constexpr std::uint8_t OPSTATUS_MOVEUSERFILE = 0x30;
inline constexpr std::uint8_t OPSTATUS_COPYUSERFILE = 0x31;
inline constexpr std::uint8_t OPSTATUS_DELETEUSERFILE = 0x32;
inline constexpr std::uint8_t OPSTATUS_MAKEFILENAME = 0x33;
