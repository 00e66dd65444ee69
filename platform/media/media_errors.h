/*
 * Gives the media code one set of HRESULT values for pins, filters, samples, allocators and the
 * graph. The top bit decides how a caller's FAILED test goes: values written 0x8004.... or
 * 0x8003.... are failures, while those written 0x0004.... are successes that still carry news. The
 * cast on the failures is there because the literal is unsigned and its top bit makes the signed
 * result negative.
 */
#pragma once
// Result codes of the media framework. The codes with Windows names keep
// their values; the framework's own sit in the same facility.

#include "platform/com/hresult.h"

inline constexpr HRESULT OLE_S_FIRST = 0x00040000;
// A success code, so a loop that stops only on FAILED would run past the end; compare with this
// value itself.
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT VFW_E_INVALIDSUBTYPE = static_cast<HRESULT>(0x80040201u);
inline constexpr HRESULT VFW_E_NO_TYPES = static_cast<HRESULT>(0x80040206u);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
inline constexpr HRESULT VFW_E_BADALIGN = static_cast<HRESULT>(0x8004020Eu);
inline constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
inline constexpr HRESULT VFW_E_TIMEOUT = static_cast<HRESULT>(0x8004022Eu);
inline constexpr HRESULT VFW_E_NO_TRANSPORT = static_cast<HRESULT>(0x80040266u);
inline constexpr HRESULT VFW_E_UNSUPPORTED_RATE = static_cast<HRESULT>(0x8004025Cu);

// The upper word here is 0x8003, the storage facility, so these cannot clash with the 0x8004 codes
// even where low words match.
inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
inline constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);

// The framework's own codes.
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040304u);
// Low words run on from 0x304 through successes and failures alike, so a new code takes the next
// free one instead of reusing a number from the other kind.
inline constexpr HRESULT VFW_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040305u);
inline constexpr HRESULT VFW_E_SIZENOTSET = static_cast<HRESULT>(0x80040306u);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = static_cast<HRESULT>(0x80040307u);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = static_cast<HRESULT>(0x80040308u);
inline constexpr HRESULT VFW_E_NO_CLOCK = static_cast<HRESULT>(0x80040309u);
inline constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x8004030Au);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = static_cast<HRESULT>(0x8004030Bu);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = static_cast<HRESULT>(0x8004030Cu);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = static_cast<HRESULT>(0x8004030Du);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x8004030Eu);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = static_cast<HRESULT>(0x8004030Fu);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = static_cast<HRESULT>(0x80040310u);
inline constexpr HRESULT VFW_S_NO_STOP_TIME = 0x00040311;
// CIndexEnumerator answers this from Next, Skip and Clone once the owner's version differs from
// the one it saved; Reset takes the new version and starts again at position 0.
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = static_cast<HRESULT>(0x80040312u);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = static_cast<HRESULT>(0x80040313u);
inline constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040314u);

// The graph manager's and the renderers' own codes.
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040315;
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x00040316;
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = 0x00040317;
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = static_cast<HRESULT>(0x80040318u);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x80040319u);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x8004031Au);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x8004031Bu);
inline constexpr HRESULT VFW_E_CANNOT_LOAD_SOURCE_FILTER = static_cast<HRESULT>(0x8004031Cu);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = static_cast<HRESULT>(0x8004031Du);
