#pragma once
// CAcmConverter: a conversion stream from one wave format to a PCM format,
// with its own copies of both formats (18 + cbSize bytes each).

#include <cstdint>
#include <memory>

#include "platform/audio/conversion_stream.h"
#include "platform/audio/wave_format.h"

class CAcmConverter {
public:
    CAcmConverter() = default;
    CAcmConverter(const CAcmConverter&) = delete;
    CAcmConverter& operator=(const CAcmConverter&) = delete;
    virtual ~CAcmConverter();

    // True when the stream opened; an open stream is closed first.
    virtual bool Open(const WaveFormatWithExtra& source, const WaveFormatWithExtra& destination);
    // The source bytes that produce `destinationBytes` of output; false without a stream.
    virtual bool GetSourceSize(std::uint32_t* sourceBytes, std::uint32_t destinationBytes);
    virtual bool GetDestinationSize(std::uint32_t* destinationBytes, std::uint32_t sourceBytes);
    // On success both lengths are replaced by the lengths used.
    virtual bool Convert(const void* source, void* destination, std::uint32_t* sourceLength,
                         std::uint32_t* destinationLength);
    // Drops all state held inside the codec; the formats stay.
    virtual bool Reset();

    // Formats without extra bytes (cbSize taken as zero extra bytes of that count).
    bool Open(const WAVEFORMATEX* source, const WAVEFORMATEX* destination);
    bool IsOpen() const { return m_stream != nullptr; }
    const WaveFormatWithExtra& GetSourceFormat() const { return m_source; }
    const WaveFormatWithExtra& GetDestinationFormat() const { return m_destination; }

private:
    std::unique_ptr<platform::audio::ConversionStream> m_stream;
    WaveFormatWithExtra m_source;
    WaveFormatWithExtra m_destination;
};
