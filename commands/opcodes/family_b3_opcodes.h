/*
 * Numbers the timer and input commands of family 0xB3 from 0x10 to 0x2A. Two prefixes share one
 * sequence: six timer commands end at 0x15 and 21 input commands follow directly at 0x16, so the
 * two groups must not reuse each other's numbers.
 */
#pragma once
// The timer and input commands of family 0xB3.

#include <cstdint>

inline constexpr std::uint8_t OPTIMER_RESET = 0x10;
inline constexpr std::uint8_t OPTIMER_GET = 0x11;
inline constexpr std::uint8_t OPTIMER_RESETGLOBAL = 0x12;
inline constexpr std::uint8_t OPTIMER_GETGLOBAL = 0x13;
inline constexpr std::uint8_t OPTIMER_SETEVENT = 0x14;
inline constexpr std::uint8_t OPTIMER_KILLEVENT = 0x15;
inline constexpr std::uint8_t OPINPUT_LOADKEY = 0x16;
// The virtual key and PKEY queries each come as push, push up and press, in that order, so a PKEY
// query is its VKEY counterpart plus 3: 0x18 pairs with 0x1B. The any-key queries have no press
// form.
inline constexpr std::uint8_t OPINPUT_ISVKEYPUSH = 0x17;
inline constexpr std::uint8_t OPINPUT_ISVKEYPUSHUP = 0x18;
inline constexpr std::uint8_t OPINPUT_ISVKEYPRESS = 0x19;
inline constexpr std::uint8_t OPINPUT_ISPKEYPUSH = 0x1A;
inline constexpr std::uint8_t OPINPUT_ISPKEYPUSHUP = 0x1B;
inline constexpr std::uint8_t OPINPUT_ISPKEYPRESS = 0x1C;
inline constexpr std::uint8_t OPINPUT_ISANYKEYPUSH = 0x1D;
inline constexpr std::uint8_t OPINPUT_ISANYKEYPUSHUP = 0x1E;
inline constexpr std::uint8_t OPINPUT_ISLBUTTONDOWN = 0x1F;
inline constexpr std::uint8_t OPINPUT_ISMBUTTONDOWN = 0x20;
inline constexpr std::uint8_t OPINPUT_ISRBUTTONDOWN = 0x21;
inline constexpr std::uint8_t OPINPUT_ISX1BUTTONDOWN = 0x22;
inline constexpr std::uint8_t OPINPUT_ISX2BUTTONDOWN = 0x23;
inline constexpr std::uint8_t OPINPUT_ISWHEELUP = 0x24;
inline constexpr std::uint8_t OPINPUT_ISWHEELDOWN = 0x25;
inline constexpr std::uint8_t OPINPUT_ISMOUSEMOVE = 0x26;
inline constexpr std::uint8_t OPINPUT_ISMOUSEEVENT = 0x27;
inline constexpr std::uint8_t OPINPUT_SETKEYMASK = 0x28;
inline constexpr std::uint8_t OPINPUT_SETKEYEXMASK = 0x29;
inline constexpr std::uint8_t OPINPUT_SETMOUSEMASK = 0x2A;
