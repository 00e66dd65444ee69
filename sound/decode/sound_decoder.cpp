// CSoundDecoder: probing, the chosen row and the conversion on read.

#include "sound/decode/sound_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "files/file/file_callbacks.h"
#include "platform/os/file.h"
#include "sound/decode/sound_decoder_table.h"

namespace os = platform::os;

CSoundDecoder::~CSoundDecoder() {
    Close();
}

void CSoundDecoder::Close() {
    m_converter.reset();
    FreeConversionBuffer();
    if (m_handle != nullptr && m_row.close != nullptr)
        m_row.close(m_handle);
    m_handle = nullptr;
}

bool CSoundDecoder::OpenFile(const char16_t* name, const FileIoCallbacks* callbacks, std::uint32_t* lengthMs) {
    Close();
    FileIoCallbacks plain{};
    if (callbacks == nullptr) {
        GetWin32ReadCallbacks(&plain);
        callbacks = &plain;
    }
    void* file = callbacks->Open(name, os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
    if (file == nullptr)
        return false;
    std::uint8_t head[kHeadBytes];
    std::uint64_t size = 0;
    std::uint32_t got = 0;
    const bool read =
        callbacks->SizeOrFlush(file, &size) &&
        callbacks->Transfer(file, head, static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kHeadBytes)), &got,
                            nullptr);
    callbacks->Close(file);
    if (!read)
        return false;
    got = std::min<std::uint32_t>(got, kHeadBytes);

    for (const SoundDecoderEntry* row = GetSoundDecoderTable(); row->probe != nullptr; ++row) {
        if (row->probe(name, head, got) != 0)
            return OpenRow(name, callbacks, *row, lengthMs);
    }
    return false;
}

bool CSoundDecoder::OpenWithEntry(const void* context, const SoundDecoderEntry* row, std::uint32_t* lengthMs) {
    Close();
    if (row == nullptr || row->open == nullptr || row->read == nullptr || row->seek == nullptr || row->close == nullptr)
        return false;
    return OpenRow(context, nullptr, *row, lengthMs);
}

bool CSoundDecoder::OpenRow(const void* source, const FileIoCallbacks* callbacks, const SoundDecoderEntry& row,
                            std::uint32_t* lengthMs) {
    m_row = row;
    m_sourceFormat = WAVEFORMATEX{};
    std::uint32_t length = 0;
    m_handle = m_row.open(source, callbacks, &m_sourceFormat, &length);
    if (m_handle == nullptr)
        return false;
    if (lengthMs != nullptr)
        *lengthMs = length;
    return true;
}

bool CSoundDecoder::Read(void* buffer, std::uint64_t bytes, std::uint64_t* done) {
    if (m_handle == nullptr)
        return false;
    std::uint64_t made = 0;
    if (m_converter == nullptr) {
        const bool ok = m_row.read(m_handle, buffer, bytes, &made) != 0;
        if (done != nullptr)
            *done = made;
        return ok;
    }
    if (done != nullptr)
        *done = 0;
    // The converter counts in 32 bits; a larger request is served in part.
    const std::uint32_t block = std::max<std::uint32_t>(GetFormat().nBlockAlign, 1);
    std::uint32_t wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
    if (wanted != bytes)
        wanted -= wanted % block;
    std::uint32_t sourceBytes = 0;
    if (!m_converter->GetSourceSize(&sourceBytes, wanted) || !GrowConversionBuffer(sourceBytes))
        return false;
    std::uint64_t got = 0;
    m_row.read(m_handle, m_conversionBuffer, sourceBytes, &got);
    // A short read (the end of the source) is padded with the source's
    // silence: zeros, but 0x80 for 8-bit PCM, which is unsigned.
    got = std::min<std::uint64_t>(got, sourceBytes);
    const bool unsignedPcm =
        m_sourceFormat.wBitsPerSample == 8 && (m_sourceFormat.wFormatTag == WAVE_FORMAT_PCM ||
                                               m_sourceFormat.wFormatTag == platform::audio::WAVE_FORMAT_EXTENSIBLE);
    std::memset(m_conversionBuffer + got, unsignedPcm ? 0x80 : 0x00, sourceBytes - got);
    // Past the end only what the converter still holds comes out: padding
    // converted on every read would make the stream endless.
    std::uint32_t used = got == 0 ? 0 : sourceBytes;
    std::uint32_t output = wanted;
    if (!m_converter->Convert(m_conversionBuffer, buffer, &used, &output))
        return false;
    if (done != nullptr)
        *done = output;
    return true;
}

std::uint32_t CSoundDecoder::Seek(std::uint32_t ms) {
    if (m_handle == nullptr)
        return 0;
    // Converted audio of the old position must not come out after the new one.
    if (m_converter != nullptr)
        m_converter->Reset();
    return m_row.seek(m_handle, ms);
}

const WAVEFORMATEX& CSoundDecoder::GetFormat() const {
    return m_converter != nullptr ? m_outputFormat.Format : m_sourceFormat;
}

bool CSoundDecoder::SetOutputFormat(const WAVEFORMATEX* wanted) {
    namespace audio = platform::audio;
    m_converter.reset();
    if (m_handle == nullptr || wanted == nullptr)
        return false;
    if (SameWaveFormat(*wanted, m_sourceFormat))
        return true;
    audio::WAVEFORMATEXTENSIBLE output{};
    output.Format = *wanted;
    // An extensible PCM format lays its samples out as plain PCM does: the
    // conversion makes those, and the whole record is handed out.
    WAVEFORMATEX destination = *wanted;
    if (wanted->wFormatTag == audio::WAVE_FORMAT_EXTENSIBLE) {
        if (wanted->cbSize < 22)
            return false;
        output = *reinterpret_cast<const audio::WAVEFORMATEXTENSIBLE*>(wanted);
        if (!(output.SubFormat == audio::KSDATAFORMAT_SUBTYPE_PCM))
            return false;
        destination.wFormatTag = WAVE_FORMAT_PCM;
        destination.cbSize = 0;
    }
    auto converter = std::make_unique<CAcmConverter>();
    if (!converter->Open(&m_sourceFormat, &destination))
        return false;
    m_converter = std::move(converter);
    m_outputFormat = output;
    // One second of source; Read grows it when a request needs more.
    FreeConversionBuffer();
    GrowConversionBuffer(m_sourceFormat.nAvgBytesPerSec);
    return true;
}

bool CSoundDecoder::GrowConversionBuffer(std::uint64_t size) {
    if (size <= m_conversionSize && m_conversionBuffer != nullptr)
        return true;
    void* grown = std::realloc(m_conversionBuffer, size != 0 ? size : 1);
    if (grown == nullptr)
        return false;
    m_conversionBuffer = static_cast<std::uint8_t*>(grown);
    m_conversionSize = size;
    return true;
}

void CSoundDecoder::FreeConversionBuffer() {
    std::free(m_conversionBuffer);
    m_conversionBuffer = nullptr;
    m_conversionSize = 0;
}
