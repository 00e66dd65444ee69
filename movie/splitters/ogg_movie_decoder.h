#pragma once
// COggMovieDecoder: decodes an open Ogg movie ahead of playback on its own
// thread into COggVideoQueue (Y'CbCr frames, converted to BGRA when taken)
// and COggAudioQueue (16-bit PCM buffers). Internal to the movie library.
//
// ogg_movie_decoder.cpp holds the decoder and its loop; ogg_movie_queues.cpp
// holds both queues.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/threads/lock.h"
#include "movie/decoder/decoder_thread.h"
#include "movie/queues/media_queue.h"
#include "movie/splitters/ogg_converters.h"
#include "movie/splitters/ogg_movie_states.h"

class COggMovie;

class COggVideoQueue final : public CMediaQueue {
public:
    static constexpr std::uint32_t kRingSize = 16;
    static constexpr std::uint32_t kSpareBuffers = 12;
    // Results of PushFrame and PopFrame.
    static constexpr std::uint32_t kOk = 0;
    static constexpr std::uint32_t kEmpty = 2;
    static constexpr std::uint32_t kFull = 3;
    static constexpr std::uint32_t kSkipped = 6;
    static constexpr std::uint32_t kNoPicture = 9;
    static constexpr std::uint32_t kSeekedMeanwhile = 10;

    COggVideoQueue(const th_info& info, th_dec_ctx* decoder, CCriticalSection* queueLock);
    ~COggVideoQueue() override;

    void Initialize(std::uint32_t cpuFeatures) override;
    std::uint32_t Clear() override { return Reset(0); }
    // Drops every queued frame and the spares; the caller holds the locks.
    std::uint32_t Reset(std::uint32_t position) override;

    // Decoder thread, under the decoder lock.
    std::uint32_t PushFrame(bool decoded);
    // Reader: converts the oldest frame into dst. The current frame moves on
    // under the queue lock, and only when no reset came in between.
    std::uint32_t PopFrame(std::uint8_t* dst, std::uint64_t dstStride, std::atomic<std::uint32_t>* currentFrame);

    void SetDecoder(th_dec_ctx* decoder) { m_decoder = decoder; }
    void SetSkipCount(std::uint64_t count) { m_skipCount = count; }
    std::uint64_t SkipCount() const { return m_skipCount; }
    // Under the queue lock.
    bool IsFull() const;
    std::uint32_t Count() const;
    std::uint32_t PictureWidth() const { return m_region.width; }
    std::uint32_t PictureHeight() const { return m_region.height; }

private:
    bool CopyPlanes(OggFrameRecord* record, const th_ycbcr_buffer planes);
    bool RegionFits(const OggFrameRecord& record) const;

    OggFrameRecord m_ring[kRingSize];
    std::uint32_t m_read = 0;
    std::uint32_t m_write = 0;
    int m_pixelFormat;
    th_dec_ctx* m_decoder;
    CCriticalSection* m_lock;
    std::uint64_t m_skipCount = 0;
    std::uint64_t m_resets = 0;
    OggPictureRegion m_region;
    void* (*m_copy)(void*, const void*, std::size_t);
    OggFrameConverter m_convertFrame = &OggFrame420;
    OggRowConverter m_convertRow = &OggRowHalvedPlain;
};

class COggAudioQueue final : public CMediaQueue {
public:
    static constexpr std::uint32_t kRingSize = 24;
    static constexpr std::uint32_t kSpareBuffers = 16;
    static constexpr std::uint32_t kOk = 0;
    static constexpr std::uint32_t kEmpty = 2;
    static constexpr std::uint32_t kFull = 3;

    // The buffer size for a rate and a channel count: about 100 ms.
    static std::uint64_t BufferBytesFor(std::uint64_t rate, std::uint64_t channels);

    COggAudioQueue(const vorbis_info& info, vorbis_dsp_state* dsp, CCriticalSection* queueLock,
                   std::uint64_t bufferBytes);
    ~COggAudioQueue() override;

    void Initialize(std::uint32_t cpuFeatures) override;
    std::uint32_t Clear() override { return Reset(0); }
    std::uint32_t Reset(std::uint32_t position) override;

    // Decoder thread: moves decoded PCM from the DSP state into buffers.
    std::uint32_t Fill();
    // Decoder thread, at the end of the data: queues the buffer being
    // filled, however little it holds. False while the ring has no room.
    bool QueuePartial();
    std::uint32_t Peek(std::uint8_t** data, std::uint64_t* bytes);
    std::uint32_t Pop();
    bool IsFull() const;
    std::uint32_t Count() const;
    // Decoder thread: the sample frames taken out of the DSP state since
    // the last reset.
    std::uint64_t FramesTaken() const { return m_framesTaken; }

private:
    struct Entry {
        std::uint8_t* buffer;
        std::uint64_t bytes;
    };
    bool RingFull() const { return (m_write + 1) % kRingSize == m_read; }

    Entry m_ring[kRingSize];
    std::uint32_t m_read = 0;
    std::uint32_t m_write = 0;
    int m_channels;
    vorbis_dsp_state* m_dsp;
    CCriticalSection* m_lock;
    std::uint64_t m_bytesPerFrame;
    std::uint8_t* m_filling = nullptr;
    std::uint64_t m_filled = 0;
    std::uint64_t m_framesTaken = 0;
    OggPcmConverter m_convert = &OggPcmPlain;
};

class COggMovieDecoder {
public:
    // Starts the decoding thread at once; the feature bits choose the plain
    // or the vector converters.
    COggMovieDecoder(COggMovie* movie, std::uint32_t cpuFeatures);
    COggMovieDecoder(const COggMovieDecoder&) = delete;
    COggMovieDecoder& operator=(const COggMovieDecoder&) = delete;
    ~COggMovieDecoder();

    CCriticalSection& DecoderLock() { return *m_decoderLock; }
    CCriticalSection& QueueLock() { return *m_queueLock; }
    COggVideoQueue* Video() { return m_video.get(); }
    COggAudioQueue* Audio() { return m_audio.get(); }
    void Wake() { m_thread.Wake(); }
    // True once the file gave no more bytes and nothing was left to decode;
    // a seek clears it.
    bool NoDataLeft() const { return m_noDataLeft.load(); }
    void ClearNoDataLeft() { m_noDataLeft = false; }
    // Until the loop queued a frame or a sound buffer or reached the end of
    // the data, or the time passed.
    void WaitForProgress(std::uint32_t milliseconds) { m_progress.Wait(milliseconds); }

private:
    static void Entry(void* self);
    void Run();
    // One turn under the decoder lock: true when the next turn should start
    // at once, else the wait in waitMs.
    bool Turn(std::uint32_t* waitMs);
    bool TurnLocked(std::uint32_t* waitMs);
    bool AudioStep();
    // Under the decoder lock: sound still in the stream, the DSP state or a
    // buffer waiting for room in the ring.
    bool AudioWaiting();
    // Under the decoder lock: few sound buffers left and no packet to decode.
    // Files may hold the sound after more pictures than the picture ring
    // and the pins take, so the file is read on for it, up to a bound of
    // compressed pictures held in the stream.
    bool AudioHungry();
    // Under the decoder lock: picture packets still to decode.
    bool VideoWaiting();

    static constexpr std::uint32_t kAudioLowWater = 8;
    static constexpr long kReadAheadBytes = 8 << 20;

    COggMovie* m_movie;
    CDecoderThread m_thread;
    std::unique_ptr<CCriticalSection> m_decoderLock;
    std::unique_ptr<CCriticalSection> m_queueLock;
    std::unique_ptr<COggVideoQueue> m_video;
    std::unique_ptr<COggAudioQueue> m_audio;
    std::atomic<bool> m_noDataLeft{false};
    CEvent m_progress{false};
};
