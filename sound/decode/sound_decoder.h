#pragma once
// CSoundDecoder: a decoded PCM stream over one sound file. It probes the
// file's first bytes against the decoder table, reads, seeks and closes
// through the chosen row, and converts to another PCM format when asked.
//
// Calling order: OpenFile (or OpenWithEntry), optionally SetOutputFormat, then
// any number of Read and Seek, then Close; opening again closes first.
// Failures are false or 0, never exceptions. Not locked: one thread at a time.

#include <cstdint>
#include <memory>

#include "core/io/file_io_callbacks.h"
#include "platform/audio/dsound.h"
#include "platform/audio/wave_format.h"
#include "sound/decode/acm_converter.h"
#include "sound/decode/sound_decoder_entry.h"

class CSoundDecoder {
public:
    // Bytes of the file head the probes look at, and the fewest they accept.
    static constexpr std::uint32_t kHeadBytes = 1024;
    static constexpr std::uint32_t kMinHeadBytes = 64;

    CSoundDecoder() = default;
    CSoundDecoder(const CSoundDecoder&) = delete;
    CSoundDecoder& operator=(const CSoundDecoder&) = delete;
    ~CSoundDecoder();

    // Null callbacks read plain system files.
    bool OpenFile(const char16_t* name, const FileIoCallbacks* callbacks, std::uint32_t* lengthMs);
    // Opens through the caller's row without probing; its open gets `context`
    // and null callbacks.
    bool OpenWithEntry(const void* context, const SoundDecoderEntry* row, std::uint32_t* lengthMs);
    // False only when nothing is open or the conversion fails.
    bool Read(void* buffer, std::uint64_t bytes, std::uint64_t* done);
    // The row's result; 0 when closed.
    std::uint32_t Seek(std::uint32_t ms);
    // The format asked for when converting, else the source format. An
    // extensible one is the Format member of a whole extensible record.
    const WAVEFORMATEX& GetFormat() const;
    // `wanted` with the extensible tag is the Format member of a whole
    // extensible record, as the device's primary format is; only PCM is taken.
    bool SetOutputFormat(const WAVEFORMATEX* wanted);
    void Close();

    bool IsOpen() const { return m_handle != nullptr; }
    bool IsConverting() const { return m_converter != nullptr; }

private:
    bool OpenRow(const void* source, const FileIoCallbacks* callbacks, const SoundDecoderEntry& row,
                 std::uint32_t* lengthMs);
    bool GrowConversionBuffer(std::uint64_t size);
    void FreeConversionBuffer();

    void* m_handle = nullptr;
    SoundDecoderEntry m_row{};
    WAVEFORMATEX m_sourceFormat{};
    std::unique_ptr<CAcmConverter> m_converter;
    // The format handed out while converting.
    platform::audio::WAVEFORMATEXTENSIBLE m_outputFormat{};
    std::uint8_t* m_conversionBuffer = nullptr; // source data waiting for conversion
    std::uint64_t m_conversionSize = 0;
};
