/*
 * Numbers the sound and movie commands of family 0xB4 from 0x10 to 0x42 without a gap, 51 in all.
 * The OPSOUND and OPMOVIE prefixes divide one shared sequence, so a number taken by a sound
 * command is not free for a movie command. Being inline constexpr, each constant may be included
 * by many source files and still be a single entity in the program.
 */
#pragma once
// The sound and movie commands of family 0xB4: sound effects (0x10-0x20),
// voice and background music (0x21-0x36) and numbered movies (0x37-0x42).

#include <cstdint>

// There are three commands with a stop-all name, each with its own number: this one,
// OPSOUND_SOUNDSTOPALL at 0x20 and OPMOVIE_STOPALL at 0x42. Take care to pick the right one when
// adding a case.
inline constexpr std::uint8_t OPSOUND_STOPALL = 0x10;
inline constexpr std::uint8_t OPSOUND_SOUNDLOAD = 0x11;
inline constexpr std::uint8_t OPSOUND_SOUNDLOADNL = 0x12;
inline constexpr std::uint8_t OPSOUND_SOUNDPLAY = 0x13;
inline constexpr std::uint8_t OPSOUND_SOUNDPLAYLOOP = 0x14;
inline constexpr std::uint8_t OPSOUND_SOUNDPLAYEVENT = 0x15;
inline constexpr std::uint8_t OPSOUND_SOUNDPLAYVOLUME = 0x16;
inline constexpr std::uint8_t OPSOUND_SOUNDPLAYVOLUMEEVENT = 0x17;
inline constexpr std::uint8_t OPSOUND_SOUNDPAUSE = 0x18;
inline constexpr std::uint8_t OPSOUND_SOUNDSEEK = 0x19;
inline constexpr std::uint8_t OPSOUND_SOUNDGETTIME = 0x1A;
inline constexpr std::uint8_t OPSOUND_SOUNDISPLAY = 0x1B;
inline constexpr std::uint8_t OPSOUND_SOUNDSETVOLUME = 0x1C;
inline constexpr std::uint8_t OPSOUND_SOUNDSETPAN = 0x1D;
inline constexpr std::uint8_t OPSOUND_SOUNDSTOP = 0x1E;
inline constexpr std::uint8_t OPSOUND_SOUNDRELEASE = 0x1F;
inline constexpr std::uint8_t OPSOUND_SOUNDSTOPALL = 0x20;
// The voice commands fill 0x21 to 0x2A, ten numbers, and the background music commands follow at
// 0x2B.
inline constexpr std::uint8_t OPSOUND_VOICELOAD = 0x21;
inline constexpr std::uint8_t OPSOUND_VOICELOADEX = 0x22;
inline constexpr std::uint8_t OPSOUND_VOICEPOS = 0x23;
inline constexpr std::uint8_t OPSOUND_VOICEPAN = 0x24;
inline constexpr std::uint8_t OPSOUND_VOICEPLAY = 0x25;
inline constexpr std::uint8_t OPSOUND_VOICEPLAYEX = 0x26;
inline constexpr std::uint8_t OPSOUND_VOICEREPLAY = 0x27;
inline constexpr std::uint8_t OPSOUND_VOICEISPLAY = 0x28;
inline constexpr std::uint8_t OPSOUND_VOICEGETNAME = 0x29;
inline constexpr std::uint8_t OPSOUND_VOICESTOP = 0x2A;
// Play, loop and stop each have an EX form numbered one higher, such as 0x2D and 0x2E for the
// loop; the other music commands have no such form.
inline constexpr std::uint8_t OPSOUND_BGMPLAY = 0x2B;
inline constexpr std::uint8_t OPSOUND_BGMPLAYEX = 0x2C;
inline constexpr std::uint8_t OPSOUND_BGMLOOP = 0x2D;
inline constexpr std::uint8_t OPSOUND_BGMLOOPEX = 0x2E;
inline constexpr std::uint8_t OPSOUND_BGMPAUSE = 0x2F;
inline constexpr std::uint8_t OPSOUND_BGMSEEK = 0x30;
inline constexpr std::uint8_t OPSOUND_BGMGETTIME = 0x31;
inline constexpr std::uint8_t OPSOUND_BGMISPLAY = 0x32;
inline constexpr std::uint8_t OPSOUND_BGMSETFADE = 0x33;
inline constexpr std::uint8_t OPSOUND_BGMSETVOLUME = 0x34;
inline constexpr std::uint8_t OPSOUND_BGMSTOP = 0x35;
inline constexpr std::uint8_t OPSOUND_BGMSTOPEX = 0x36;
// The prefix changes here but the family does not: the twelve movie commands carry on from 0x36
// and are listed in the same row table as the sounds.
inline constexpr std::uint8_t OPMOVIE_PLAYWINDOW = 0x37;
inline constexpr std::uint8_t OPMOVIE_PLAYASYNC = 0x38;
inline constexpr std::uint8_t OPMOVIE_LOADLAYER = 0x39;
inline constexpr std::uint8_t OPMOVIE_LOADTEXTURE = 0x3A;
inline constexpr std::uint8_t OPMOVIE_PLAYONCE = 0x3B;
inline constexpr std::uint8_t OPMOVIE_PLAYLOOP = 0x3C;
inline constexpr std::uint8_t OPMOVIE_ISPLAY = 0x3D;
inline constexpr std::uint8_t OPMOVIE_PAUSE = 0x3E;
inline constexpr std::uint8_t OPMOVIE_SEEK = 0x3F;
inline constexpr std::uint8_t OPMOVIE_GETTIME = 0x40;
inline constexpr std::uint8_t OPMOVIE_STOP = 0x41;
inline constexpr std::uint8_t OPMOVIE_STOPALL = 0x42;
