#pragma once
// CWmReader: the reader behind the Windows Media splitter. It opens the
// file through the Windows Media runtime's synchronous reader over an
// IStream and moves the compressed samples of one video and one audio
// stream, one at a time in file order. Every use of the runtime library
// goes through the loader table it was made with.

#include <cstdint>

#include "core/system/library.h"
#include "movie/splitters/media_reader.h"
#include "platform/media/media_type.h"
#include "platform/wmformat/wm_sync_reader.h"

struct WmStreamInfo {
    std::uint16_t number = 0; // 0: no such stream
    std::uint32_t maxSampleBytes = 0;
    std::uint64_t frameCount = 0;
    std::uint64_t duration = 0; // 100-ns units
    platform::media::CMediaType type;
};

class CWmReader final : public IMediaReader {
public:
    // The process's loader.
    CWmReader();
    // Another loader, such as a test's.
    explicit CWmReader(const DllApiTable& api);
    ~CWmReader() override;

    HRESULT ReadSample(IMediaSample* video, IMediaSample* audio, std::uint32_t* filled) override;
    // A null stop reads to the end.
    HRESULT SeekToTime(std::int64_t start, const std::int64_t* stop) override;
    HRESULT SeekToFrame(std::int64_t startFrame, const std::int64_t* stopFrame) override;
    HRESULT GetVideoFormat(AM_MEDIA_TYPE** type, std::uint32_t* maxSampleBytes) override;
    HRESULT GetAudioFormat(AM_MEDIA_TYPE** type, std::uint32_t* maxSampleBytes) override;
    int SupportsFrameFormat() override { return 0; }
    std::int64_t TimeToFrame(std::int64_t) override { return 0; }
    std::int64_t FrameToTime(std::int64_t) override { return 0; }

    HRESULT Open(IStream* stream);
    void Close();

    bool HasLibrary() const { return m_module != nullptr; }
    const WmStreamInfo& VideoStream() const { return m_video; }
    const WmStreamInfo& AudioStream() const { return m_audio; }

private:
    void LoadRuntime();
    HRESULT EnumerateStreams();
    HRESULT SetUpStream(IWMHeaderInfo* header, WmStreamInfo* info);
    static HRESULT ConvertMediaType(IWMMediaProps* props, const GUID& major, platform::media::CMediaType* type);
    static void ClearStream(WmStreamInfo* info);

    HMODULE m_module = nullptr;
    IWMSyncReader* m_reader = nullptr;
    WmStreamInfo m_video;
    WmStreamInfo m_audio;
    DllApiTable m_api{};
};
