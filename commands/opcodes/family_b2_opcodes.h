/*
 * Numbers the character commands of family 0xB2 from 0x10 to 0x2A without a gap, 27 in all, with
 * the setters placed before the getters.
 */
#pragma once
// The character commands of family 0xB2.

#include <cstdint>

inline constexpr std::uint8_t OPCHARACTER_ADDITEM = 0x10;
inline constexpr std::uint8_t OPCHARACTER_DELETEITEM = 0x11;
inline constexpr std::uint8_t OPCHARACTER_ISEXISTSNO = 0x12;
inline constexpr std::uint8_t OPCHARACTER_ISEXISTSID = 0x13;
inline constexpr std::uint8_t OPCHARACTER_SETCHARACTER = 0x14;
// From here to 0x1E each setter has its getter exactly 0x0B higher: the name is 0x15 and 0x20, the
// voice volume 0x1C and 0x27. Inserting a command into either run without moving the other would
// break that pattern.
inline constexpr std::uint8_t OPCHARACTER_SETNAME = 0x15;
inline constexpr std::uint8_t OPCHARACTER_SETNAMEPLATE = 0x16;
inline constexpr std::uint8_t OPCHARACTER_SETSTATUS = 0x17;
inline constexpr std::uint8_t OPCHARACTER_SETTEXTCOLOR = 0x18;
inline constexpr std::uint8_t OPCHARACTER_SETTEXTCOLOREX = 0x19;
inline constexpr std::uint8_t OPCHARACTER_SETVOICEPOS = 0x1A;
inline constexpr std::uint8_t OPCHARACTER_SETVOICEPAN = 0x1B;
inline constexpr std::uint8_t OPCHARACTER_SETVOICEVOLUME = 0x1C;
inline constexpr std::uint8_t OPCHARACTER_SETISMUTEVOICE = 0x1D;
inline constexpr std::uint8_t OPCHARACTER_SETENABLEVOICEPOS = 0x1E;
inline constexpr std::uint8_t OPCHARACTER_GETID = 0x1F;
inline constexpr std::uint8_t OPCHARACTER_GETNAME = 0x20;
inline constexpr std::uint8_t OPCHARACTER_GETNAMEPLATE = 0x21;
inline constexpr std::uint8_t OPCHARACTER_GETSTATUS = 0x22;
inline constexpr std::uint8_t OPCHARACTER_GETTEXTCOLOR = 0x23;
inline constexpr std::uint8_t OPCHARACTER_GETTEXTCOLOREX = 0x24;
inline constexpr std::uint8_t OPCHARACTER_GETVOICEPOS = 0x25;
inline constexpr std::uint8_t OPCHARACTER_GETVOICEPAN = 0x26;
inline constexpr std::uint8_t OPCHARACTER_GETVOICEVOLUME = 0x27;
inline constexpr std::uint8_t OPCHARACTER_GETISMUTEVOICE = 0x28;
inline constexpr std::uint8_t OPCHARACTER_GETENABLEVOICEPOS = 0x29;
// The setter and getter offset ends before this command: 0x2A - 0x0B is 0x1F, which is
// OPCHARACTER_GETID and not a setter.
inline constexpr std::uint8_t OPCHARACTER_GETENABLEVOICEPAN = 0x2A;
