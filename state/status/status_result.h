/*
 * Gives each way a status file can fail its checks a distinct code, so that a single int32_t tells
 * which check stopped it.
 */
#pragma once
// Result codes of the status-file checks (their messages belong to the
// application's result-code table).

#include <cstdint>

namespace status_result {
// The literals lie above the int32_t maximum 0x7FFFFFFF, hence the casts. Every code comes out
// negative: this one is -1895825055.
inline constexpr std::int32_t kCannotOpen = static_cast<std::int32_t>(0x8F000161u);
inline constexpr std::int32_t kTooShort = static_cast<std::int32_t>(0x8F000162u);
inline constexpr std::int32_t kBadHeaderTag = static_cast<std::int32_t>(0x8F000163u);
inline constexpr std::int32_t kOtherGame = static_cast<std::int32_t>(0x8F000164u);
// The values are not consecutive: 0x8F000165 has no name here, so don't derive a code by counting
// from its neighbour.
inline constexpr std::int32_t kBadKeyDigest = static_cast<std::int32_t>(0x8F000166u);
inline constexpr std::int32_t kShortInfo = static_cast<std::int32_t>(0x8F000167u);
inline constexpr std::int32_t kInfoNotDeciphered = static_cast<std::int32_t>(0x8F000168u);
inline constexpr std::int32_t kBadInfoDigest = static_cast<std::int32_t>(0x8F000169u);
inline constexpr std::int32_t kBadInfoTag = static_cast<std::int32_t>(0x8F00016Au);
inline constexpr std::int32_t kBadSection1 = static_cast<std::int32_t>(0x8F00016Bu);
inline constexpr std::int32_t kBadSection2 = static_cast<std::int32_t>(0x8F00016Cu);
} // namespace status_result
