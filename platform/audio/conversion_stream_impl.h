#pragma once
// The two conversion streams behind OpenConversionStream; private to platform/audio.

#include <memory>

#include "platform/audio/conversion_stream.h"

namespace platform::audio {

bool IsSupportedPcm(const WAVEFORMATEX& format);
std::unique_ptr<ConversionStream> OpenPcmConversion(const WAVEFORMATEX& source, const WAVEFORMATEX& destination);
std::unique_ptr<ConversionStream> OpenMpegConversion(const WAVEFORMATEX& source, const WAVEFORMATEX& destination);

} // namespace platform::audio
