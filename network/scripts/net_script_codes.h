/*
 * Gives names to the results and events that the network script source hands to its callers. The
 * codes are negative as signed numbers, while 0 stands for success and a script fetch under way is
 * held as 1, so a caller can tell failure by the sign. Pending states are negative too and have to
 * be compared by name.
 */
#pragma once
// Result codes of the network script source: its state, the servers' status
// words and the states of script fetches. The application's error table holds
// the same codes with their messages.

#include <cstdint>

namespace net_script_code {

// Turns the unsigned spelling into the signed value that is stored and compared: 0x8F000501
// becomes -1895824127.
constexpr std::int32_t Code(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

inline constexpr std::int32_t kDisabled = Code(0x8F000501u);
inline constexpr std::int32_t kConfigUnreadable = Code(0x8F000502u);
inline constexpr std::int32_t kPublicKeyUnreadable = Code(0x8F000503u);
// A search starts from this state alone and goes on through kListPending and kSearchPending to 0
// or to a failure code.
inline constexpr std::int32_t kNotPrepared = Code(0x8F000504u);
inline constexpr std::int32_t kListRequestFailed = Code(0x8F000505u);
inline constexpr std::int32_t kListPending = Code(0x8F000506u);
inline constexpr std::int32_t kListUnreadable = Code(0x8F000507u);
inline constexpr std::int32_t kListNoServer = Code(0x8F000508u);
inline constexpr std::int32_t kSearchPending = Code(0x8F000509u);
inline constexpr std::int32_t kNoServerFound = Code(0x8F00050Au);

// Codes kept for a single server. The search passes over servers marked as request failed,
// unreadable or disabled.
inline constexpr std::int32_t kServerUnknown = Code(0x8F000511u);
inline constexpr std::int32_t kServerRequestFailed = Code(0x8F000512u);
inline constexpr std::int32_t kServerUnreadable = Code(0x8F000513u);
inline constexpr std::int32_t kServerInactive = Code(0x8F000514u);
inline constexpr std::int32_t kServerDisabled = Code(0x8F000515u);

inline constexpr std::int32_t kScriptRequestFailed = Code(0x8F000521u);
inline constexpr std::int32_t kScriptNoData = Code(0x8F000522u);
inline constexpr std::int32_t kScriptNotSuccessful = Code(0x8F000523u);
inline constexpr std::int32_t kScriptBadRequest = Code(0x8F000524u);
inline constexpr std::int32_t kScriptAuthFailed = Code(0x8F000525u);
inline constexpr std::int32_t kScriptForbidden = Code(0x8F000526u);
inline constexpr std::int32_t kScriptNotFound = Code(0x8F000527u);
inline constexpr std::int32_t kScriptNotAllowed = Code(0x8F000528u);
inline constexpr std::int32_t kScriptNotAcceptable = Code(0x8F000529u);
inline constexpr std::int32_t kScriptGone = Code(0x8F00052Au);
inline constexpr std::int32_t kServerInternalError = Code(0x8F00052Cu);
inline constexpr std::int32_t kServiceUnavailable = Code(0x8F00052Du);
inline constexpr std::int32_t kServerProcessingError = Code(0x8F00052Eu);
// From here to kHostNotFound the values must stay one unbroken run, since the source recognises a
// network failure by testing against both ends.
inline constexpr std::int32_t kConnectFailed = Code(0x8F000531u);
inline constexpr std::int32_t kNetworkDown = Code(0x8F000532u);
inline constexpr std::int32_t kConnectionReset = Code(0x8F000533u);
inline constexpr std::int32_t kConnectionShutDown = Code(0x8F000534u);
inline constexpr std::int32_t kTimedOut = Code(0x8F000535u);
inline constexpr std::int32_t kConnectionRefused = Code(0x8F000536u);
inline constexpr std::int32_t kServerDown = Code(0x8F000537u);
inline constexpr std::int32_t kHostUnreachable = Code(0x8F000538u);
inline constexpr std::int32_t kHostNotFound = Code(0x8F000539u);

// The script layer's codes the source answers.
inline constexpr std::int32_t kNotReady = Code(0x8EFF0102u);
// Also the result for a script whose body did not arrive whole or whose signature could not be
// verified.
inline constexpr std::int32_t kLoadFailed = Code(0x8EFF0103u);

} // namespace net_script_code

// Script events the source raises through its notification callback.
inline constexpr std::uint32_t kNetEventScriptReceived = 528;
// Script events carry the script's name as text and its code, 0 on success, as parameter.
inline constexpr std::uint32_t kNetEventScriptFailed = 529;
// Carries the chosen server's host and 0.
inline constexpr std::uint32_t kNetEventReady = 538;
// Carries the error message, which may be null, and the failure code.
inline constexpr std::uint32_t kNetEventFailed = 539;
