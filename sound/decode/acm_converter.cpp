// CAcmConverter over the platform's conversion stream.

#include "sound/decode/acm_converter.h"

// Converts audio from one wave format to another by passing the work to a platform conversion
// stream. Open keeps copies of both formats and creates the stream; while there is none, the size
// queries, Convert and Reset return false.
CAcmConverter::~CAcmConverter() = default;

bool CAcmConverter::Open(const WaveFormatWithExtra& source, const WaveFormatWithExtra& destination) {
    // The old stream goes before the formats it was opened with are overwritten, and a failed open
    // then leaves no stream behind.
    m_stream.reset();
    m_source = source;
    m_destination = destination;
    m_stream = platform::audio::OpenConversionStream(m_source, m_destination);
    return m_stream != nullptr;
}

bool CAcmConverter::Open(const WAVEFORMATEX* source, const WAVEFORMATEX* destination) {
    // Null formats return before the reset, so a stream already open stays usable.
    if (source == nullptr || destination == nullptr)
        return false;
    return Open(WaveFormatWithExtra::From(*source), WaveFormatWithExtra::From(*destination));
}

bool CAcmConverter::GetSourceSize(std::uint32_t* sourceBytes, std::uint32_t destinationBytes) {
    return m_stream != nullptr && m_stream->SourceSize(destinationBytes, sourceBytes);
}

bool CAcmConverter::GetDestinationSize(std::uint32_t* destinationBytes, std::uint32_t sourceBytes) {
    return m_stream != nullptr && m_stream->DestinationSize(sourceBytes, destinationBytes);
}

bool CAcmConverter::Convert(const void* source, void* destination, std::uint32_t* sourceLength,
                            std::uint32_t* destinationLength) {
    if (m_stream == nullptr || sourceLength == nullptr || destinationLength == nullptr)
        return false;
    // The lengths go in as the sizes offered and come back as the bytes used and made. Working on
    // copies leaves the caller's values unchanged when the conversion fails.
    std::uint32_t used = *sourceLength;
    std::uint32_t made = *destinationLength;
    if (!m_stream->Convert(source, &used, destination, &made))
        return false;
    *sourceLength = used;
    *destinationLength = made;
    return true;
}

bool CAcmConverter::Reset() {
    if (m_stream == nullptr)
        return false;
    m_stream->Reset();
    return true;
}
