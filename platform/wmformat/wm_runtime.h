#pragma once
// "wmvcore.dll": the Windows Media runtime's synchronous reader, served by a
// built-in module record over FFmpeg's ASF demuxer. The reader hands out
// each stream's samples as stored (SetReadStreamSamples TRUE); the
// Windows Media decoder wrapper (platform/media/codecs) decodes them.
//
// The record is offered while the system codecs are registered
// (RegisterSystemCodecs), so a process without them still finds no runtime.

#include <cstddef>

#include "platform/module/module.h"
#include "platform/wmformat/wm_sync_reader.h"

namespace platform::wmformat {

// Values of this runtime's own.
inline constexpr HRESULT NS_E_NO_MORE_SAMPLES = static_cast<HRESULT>(0xC00D0BCFu);
inline constexpr HRESULT kWmAttributeNotFound = static_cast<HRESULT>(0xC00D07F0u);
inline constexpr HRESULT kWmBufferTooSmall = static_cast<HRESULT>(0xC00D07D2u);
inline constexpr HRESULT kWmInvalidFile = static_cast<HRESULT>(0xC00D0BBBu);

// The runtime's factory: certificate must be null; any rights are taken.
HRESULT WMCreateSyncReader(IUnknown* certificate, DWORD rights, IWMSyncReader** reader);

const platform::module::ExportEntry* WmvcoreExports(std::size_t* count);
bool WmvcoreAvailable();
void SetWmvcoreAvailable(bool available);

} // namespace platform::wmformat
