#pragma once
// CMbcContainer (the header and the codec objects of a stream) and CMbcMovie,
// which plays one MBC file for the splitter: it decodes video frames ahead on
// its own thread into a frame queue and WBCF audio into a PCM queue, and
// serves the current frame, audio buffers, stepping and seeking.
//
// mbc_movie.cpp holds both classes; the frame loop itself is in
// mbc_frame_decoder.cpp.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "core/threads/lock.h"
#include "movie/decoder/decoder_thread.h"
#include "movie/mbc/mbc_codec_setup.h"
#include "movie/mbc/mbc_format.h"
#include "movie/mbc/mbc_frame_reader.h"
#include "movie/mbc/mbc_sub_stream.h"
#include "movie/queues/mbc_audio_queue.h"
#include "movie/queues/mbc_video_queue.h"
#include "sound/wbcf/wbcf_stream.h"

class CMbcContainer {
public:
    CMbcContainer();
    virtual ~CMbcContainer() = default;
    CMbcContainer(const CMbcContainer&) = delete;
    CMbcContainer& operator=(const CMbcContainer&) = delete;

    void ResetHeader() { ResetMbcHeader(&m_header); }
    // A zero width, height or format takes the header's value. On success the
    // header holds the sizes and the working format's low 20 bits.
    bool SetupStreams(bool decode, std::uint32_t width, std::uint32_t height, std::uint32_t format);
    bool LoadIntraMatrices();
    bool LoadInterMatrices();

    const MbcHeader& GetHeader() const { return m_header; }
    const MbcCodecSet& GetCodecSet() const { return m_codecs; }
    std::uint32_t GetCpuFeatureBits() const { return m_cpuFeatures; }

protected:
    MbcHeader m_header;
    MbcCodecSet m_codecs;
    std::uint32_t m_cpuFeatures;
};

class CMbcMovie : public CMbcContainer {
public:
    // Open flags.
    static constexpr std::uint32_t kNoAudio = 1u << 25;
    // The largest sound buffer a movie gets, whatever its frame time says.
    static constexpr std::uint64_t kMaxAudioBufferBytes = 4u << 20;
    static constexpr std::uint32_t kOutputBgr24 = 1u << 28;
    static constexpr std::uint32_t kOutputBgrx32 = 2u << 28;
    static constexpr std::uint32_t kOutputBgra32 = 3u << 28;

    CMbcMovie();
    ~CMbcMovie() override;

    // Refused while a file is attached; null installs the disk-file callbacks.
    bool SetFileCallbacks(const FileIoCallbacks* callbacks);
    // Takes the handle (closed through the callbacks).
    bool Load(void* handle);
    bool Open(std::uint32_t flags);
    std::uint32_t Close();

    // The header's count, cut at load to the end of the last group.
    std::uint32_t GetFrameCount() const { return m_header.frameCount; }
    std::uint32_t GetCurrentFrame() const { return m_currentFrame; }
    // Where the movie ends: the frame count, or less where the video data
    // has no room for the records of more frames, or once the decoder found
    // the last group's records run out before the frames it claims.
    std::uint32_t GetEndFrame() const { return m_endFrame.load(); }
    bool IsAtEnd() const { return m_currentFrame >= m_endFrame.load(); }
    std::uint64_t GetDuration() const;
    std::uint64_t FrameToMilliseconds(std::uint64_t frame) const;
    std::uint64_t FrameTo100ns(std::uint64_t frame) const;
    std::uint64_t TimeToFrame(std::uint64_t time) const;
    // Frame count, index count, rate, scale, buffer depth.
    const std::uint32_t* GetTiming() const { return &m_header.frameCount; }
    // Width, height, output width, output height, format word.
    const std::uint32_t* GetVideoFormat() const { return &m_header.width; }
    // u16 channels, u16 bits, u32 sample rate.
    const void* GetAudioFormat() const { return &m_header.audioChannels; }
    std::uint64_t GetVideoSize() const { return m_header.videoSize; }
    std::uint64_t GetAudioSize() const { return m_header.audioSize; }
    std::uint32_t GetWorkingFormat() const { return m_workingFormat; }

    // pitch 0: the converter's default row size; a pitch shorter than a row
    // is refused.
    bool CopyCurrentFrame(void* destination, std::int32_t pitch);
    bool IsCurrentKeyFrame();
    bool ReadAudio(void** buffer, std::uint64_t* bytes);
    bool ReleaseAudio(void* buffer);
    bool Advance(std::uint32_t n);
    bool Seek(std::uint32_t frame);
    // Until the current frame is decoded (true), or the movie is at its end,
    // not open, the time passed or waits are cancelled (false).
    bool WaitForCurrentFrame(std::uint32_t milliseconds);
    // While set, WaitForCurrentFrame does not wait; setting it ends a wait
    // under way. Any thread.
    void CancelWaits(bool cancel);

    bool HasAudioQueue() const { return m_audioQueue != nullptr; }
    bool IsDecodeThreadRunning() const { return m_thread != nullptr && m_thread->IsRunning(); }

private:
    // What handling a record came to.
    enum class Outcome {
        Done, // decoded, repeated or consumed as bad data
        Full, // the video queue has no room: the record stays pending
        End,  // the video region ended: the group has no more records
    };

    static void DecodeThreadEntry(void* self);
    void DecodeThread();
    // The end before any record is read.
    std::uint32_t DataEndFrame() const;
    bool SeekInternal(std::uint32_t target);
    bool FillAudio(std::uint32_t frame);
    Outcome DecodeKeyFrame(std::uint32_t frame);
    Outcome DecodeInterFrame(std::uint32_t frame);
    // Reads and handles the next record of the current group; markOnly skips
    // decoding a bidirectional frame (a seek before its first reference past
    // the target). frame and type get what the record named.
    Outcome HandleRecord(bool markOnly, std::uint32_t* frame, std::uint32_t* type);
    Outcome CodedFrame(std::uint32_t frame, std::uint32_t type);
    // How a frame's buffer was had for writing.
    enum class Slot {
        Ready,     // write, then complete it
        Completed, // an entry that existed in a full ring: completed already
        Full,      // wait for the reader
        Never,     // the ring can never hold it
    };
    Slot TakeFrameBuffer(std::uint32_t frame, std::uint16_t type, void** pixels);
    // Shows the previous frame again (shared pixels where the ring allows,
    // else a copy, else a cleared picture).
    Outcome RepeatFrame(std::uint32_t frame);
    Outcome CopyPreviousFrame(std::uint32_t frame);
    void ReleaseIfPassed(std::uint32_t frame);
    // Counts a handled record; at the group's end completes what the group
    // left undecoded and moves to the next group. Full while that fill waits
    // for the reader; it goes on at the next call of EndGroup.
    Outcome CountRecord();
    Outcome EndGroup();
    Outcome SealGroup(std::uint32_t group);
    // Moves the end of the movie back to `end` (never forward).
    void EndDataAt(std::uint32_t end);
    bool FrameInGroup(std::uint32_t frame) const;
    void StartGroup(std::uint32_t group);

    FileIoCallbacks m_callbacks{};
    void* m_file = nullptr;
    std::vector<MbcIndexEntry> m_index;
    std::unique_ptr<CDecoderThread> m_thread;
    CCriticalSection m_lock;
    std::unique_ptr<CMbcVideoQueue> m_videoQueue;
    std::unique_ptr<CMbcAudioQueue> m_audioQueue;
    std::unique_ptr<CMbcSubStream> m_videoStream;
    std::unique_ptr<CMbcSubStream> m_audioStream;
    std::unique_ptr<CMbcFrameReader> m_reader;
    MbcOwnerWord m_owner = nullptr;
    std::unique_ptr<CWbcfStream> m_wbcf;
    FileIoCallbacks m_audioCallbacks{};
    std::uint64_t m_audioBufferBytes = 0;
    std::uint32_t m_blockAlign = 0;
    std::uint32_t m_sampleRate = 0;

    std::uint32_t m_groupIndex = 0;
    std::uint32_t m_framesInGroup = 0;
    std::uint32_t m_currentFrame = 0;
    std::uint32_t m_audioFramePosition = 0;
    std::uint64_t m_audioSamplePosition = 0; // samples queued so far
    std::uint32_t m_workingFormat = 0;
    bool m_sealing = false; // the current group's end fill is not done yet
    std::atomic<std::uint32_t> m_endFrame{0};
    std::int64_t m_lastDataFrame = -1; // the highest frame a record named
    // Set after each turn of the decode thread, and when waits are cancelled.
    CEvent m_progress{false};
    std::atomic<bool> m_waitsCancelled{false};
};
