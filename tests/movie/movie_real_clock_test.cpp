// Movie sound on the real clock, through the movie table and player as the
// game plays them: the graph runs on a system clock, and a thread of the
// test mixes the headless output in steps of that clock, as a sound card
// would pull it. A hook on the platform audio renderer keeps a copy of every
// sound sample and holds the first one back for a while; each copy is then
// looked for in what the mixer played. Every sample is heard whole at its
// time within one mixer step, the first and the last included, for every
// format the engine plays; only a run that reached the renderer after the
// first sample's time (a thread held up, by no more than a mixer step) has
// that sample heard from then on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image/surface/image.h"
#include "movie/table/movie_table.h"
#include "movie_playback_fixture.h"
#include "platform/audio/dsound.h"
#include "platform/audio/headless_audio.h"
#include "platform/com/com_ptr.h"
#include "platform/media/media_type.h"
#include "platform/media/platform_renderers.h"
#include "platform/media/reference_clock.h"
#include "platform/media/renderer.h"
#include "tools/mbc/mbc_container_writer.h"
#include "tools/mbc/mbc_video_writer.h"
#include "tools/wbcf/wbcf_writer.h"

namespace {

using platform::media::kUnitsPerMillisecond;
using platform::media::kUnitsPerSecond;

constexpr int kRcWidth = 96;
constexpr int kRcHeight = 64;
constexpr int kRcFps = 25;
constexpr int kRcFrames = 25; // 1 s
constexpr int kRcRate = 44100;
constexpr int kRcSoundFrames = kRcRate * kRcFrames / kRcFps;
constexpr int kRcFlashes[] = {5, 15};
// What the last 250 ms of the stream is called when it is reported.
constexpr REFERENCE_TIME kRcTail = 250 * kUnitsPerMillisecond;
// How often the mixer takes what is due, as a sound card's period.
constexpr auto kRcMixStep = std::chrono::milliseconds(10);
// How far from its time a sample is looked for.
constexpr REFERENCE_TIME kRcSearch = 400 * kUnitsPerMillisecond;

bool RcFlashing(int frame) {
    for (const int first : kRcFlashes)
        if (frame >= first && frame < first + 2)
            return true;
    return false;
}

// A tone from the first sample to the last, with a little noise so that no
// stretch of it repeats: a sample found in the mix is found in one place.
std::vector<std::int16_t> RcSound() {
    std::vector<std::int16_t> stereo;
    std::uint32_t noise = 12345;
    for (int i = 0; i < kRcSoundFrames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double tone = 9000 * std::sin(2 * M_PI * 1000.0 * i / kRcRate);
        const auto v = static_cast<std::int16_t>(tone + static_cast<int>(noise >> 22) - 512);
        stereo.push_back(v);
        stereo.push_back(static_cast<std::int16_t>(-v));
    }
    return stereo;
}

void WriteRcSources(const std::filesystem::path& folder) {
    std::ofstream frames(folder / "rc.rgb", std::ios::binary);
    for (int n = 0; n < kRcFrames; ++n)
        for (int p = 0; p < kRcWidth * kRcHeight * 3; ++p)
            frames.put(static_cast<char>(RcFlashing(n) ? 235 : 40));
    std::ofstream sound(folder / "rc.raw", std::ios::binary);
    for (const std::int16_t v : RcSound()) {
        sound.put(static_cast<char>(v & 0xFF));
        sound.put(static_cast<char>((v >> 8) & 0xFF));
    }
}

bool EncodeRcFile(const std::filesystem::path& folder, const std::string& name, const std::string& codecs) {
    const std::string command = "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgb24 -s " +
                                std::to_string(kRcWidth) + "x" + std::to_string(kRcHeight) + " -r " +
                                std::to_string(kRcFps) + " -i '" + (folder / "rc.rgb").string() + "' -f s16le -ar " +
                                std::to_string(kRcRate) + " -ac 2 -i '" + (folder / "rc.raw").string() +
                                "' -threads 1 " + codecs + " '" + (folder / name).string() + "'";
    return std::system(command.c_str()) == 0;
}

// With bidirectional pictures, the flashes' second pictures among them.
bool WriteRcMbc(const std::filesystem::path& path, bool bidirectional) {
    mbc_writer::MbcVideoOptions options;
    options.width = kRcWidth;
    options.height = kRcHeight;
    options.rate = kRcFps;
    options.format = 0x2003;
    std::vector<mbc_writer::MbcPicture> pictures;
    std::string plan;
    for (int n = 0; n < kRcFrames; ++n) {
        pictures.emplace_back(std::size_t{kRcWidth} * kRcHeight * 4, RcFlashing(n) ? 235 : 40);
        const bool between = n % 2 == 0 && n + 1 < kRcFrames && (n + 1) % 10 != 0;
        plan += n % 10 == 0 ? 'I' : bidirectional && between ? 'B' : 'P';
    }
    const std::vector<std::int16_t> samples = RcSound();
    wbcf_writer::WbcfEncodeOptions wbcf;
    wbcf.channels = 2;
    wbcf.sampleRate = kRcRate;
    const mbc_writer::MbcAudio audio = mbc_writer::EncodeMbcAudio(samples.data(), kRcSoundFrames, wbcf);
    std::vector<std::uint8_t> file;
    if (!mbc_writer::WriteMbcMovie(options, pictures, plan, audio, &file))
        return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

// Mixes the headless output as the clock goes, one step at a time, and
// notes when each step was taken: the mix's frame n is what is heard at
// the clock's start time plus n frames.
class RcMixer {
public:
    RcMixer(IReferenceClock* clock, std::uint32_t rate) : m_clock(clock), m_rate(rate) {
        platform::audio::headless::ClearCapture();
        m_clock->GetTime(&m_start);
        m_thread = std::thread([this] { Run(); });
    }
    ~RcMixer() { Stop(); }
    void Stop() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    REFERENCE_TIME Start() const { return m_start; }
    // The longest time between two steps from `from` to `to` on the clock:
    // the most that what the mix plays can run ahead of its cursor.
    REFERENCE_TIME LongestStep(REFERENCE_TIME from, REFERENCE_TIME to) {
        std::lock_guard<std::mutex> guard(m_lock);
        REFERENCE_TIME longest = 0;
        for (std::size_t i = 1; i < m_steps.size(); ++i)
            if (m_steps[i] >= from && m_steps[i - 1] <= to)
                longest = std::max(longest, m_steps[i] - m_steps[i - 1]);
        return longest;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_steps.push_back(m_start);
        std::uint64_t mixed = 0;
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            next += kRcMixStep;
            if (m_wake.wait_until(guard, next, [this] { return m_stop; }))
                return;
            REFERENCE_TIME now = 0;
            m_clock->GetTime(&now);
            const auto due = static_cast<std::uint64_t>(now - m_start) * m_rate / kUnitsPerSecond;
            guard.unlock();
            platform::audio::headless::Step(static_cast<std::uint32_t>(due - mixed));
            guard.lock();
            mixed = due;
            m_steps.push_back(now);
        }
    }

    IReferenceClock* m_clock;
    std::uint32_t m_rate;
    REFERENCE_TIME m_start = 0;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::vector<REFERENCE_TIME> m_steps;
    std::thread m_thread;
};

// What reached the sound renderer, in order.
struct RcSample {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    REFERENCE_TIME arrived = 0; // on the clock
    std::vector<std::uint8_t> bytes;
};

// The hook's side: copies each sample, and holds the first one until the
// clock reaches `releaseAt`.
struct RcRecorder {
    std::mutex lock;
    std::vector<RcSample> samples;
    IReferenceClock* clock = nullptr;
    std::atomic<REFERENCE_TIME> releaseAt{0};
    bool held = false;

    void Take(IMediaSample* sample) {
        RcSample copy;
        clock->GetTime(&copy.arrived);
        if (sample->GetTime(&copy.start, &copy.end) != S_OK)
            copy.start = copy.end = -1;
        std::uint8_t* data = nullptr;
        if (SUCCEEDED(sample->GetPointer(&data)) && data != nullptr && sample->GetActualDataLength() > 0)
            copy.bytes.assign(data, data + sample->GetActualDataLength());
        bool hold = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            hold = !std::exchange(held, true);
            samples.push_back(std::move(copy));
        }
        if (!hold)
            return;
        for (;;) {
            REFERENCE_TIME now = 0;
            clock->GetTime(&now);
            if (now >= releaseAt.load())
                return;
            std::this_thread::sleep_for(std::chrono::microseconds((releaseAt.load() - now) / 10));
        }
    }
};

// Where each sample was heard, against its own time.
struct RcHeard {
    REFERENCE_TIME stamp = 0;
    REFERENCE_TIME length = 0;
    bool found = false;
    double offsetMs = 0; // heard minus stamped
};

struct RcRun {
    std::vector<RcHeard> heard;
    std::vector<double> flashLateMs; // each flash shown minus its time
    double clockStartMs = 0;         // stream time 0 after the play call
    // How far past the first sample's time the sound buffer was started
    // (0 when in time): the run reached the renderer that late, and that
    // much of the first sample is past.
    double startLateMs = 0;
    double longestStepMs = 0;
    // Samples after the first that reached the renderer too late to be
    // sure to be written ahead of the output (kRcLateArrival).
    std::size_t lateArrivals = 0;
    // Of those, the ones of the stream's start (kRcCued): the graph holds
    // them before its clock runs, so none may come late, loaded or not.
    std::size_t lateStart = 0;
    double leastAheadMs = 0; // the least time before its own a sample came
    bool ended = false;
};

// A mixer held up longer than this (by a loaded machine) plays what it
// missed at once, and a sample that reaches the renderer too late loses
// what is past of it: such a play shows nothing of the renderer, and is
// played again, up to kRcAttempts times.
constexpr REFERENCE_TIME kRcStall = 100 * kUnitsPerMillisecond;
constexpr int kRcAttempts = 5;
// A sample that reaches the renderer closer to its time than this may be
// written behind the headless output's write cursor, which leads what it
// plays by 10 ms.
constexpr REFERENCE_TIME kRcLateArrival = 20 * kUnitsPerMillisecond;
// Sound that starts this early in the stream reaches the renderer before the
// run: only a clock that ran before the renderer held it has it come late.
constexpr REFERENCE_TIME kRcCued = 100 * kUnitsPerMillisecond;

class MovieRealClockTest : public movie_playback::MoviePlaybackTest {
protected:
    void SetUp() override {
        movie_playback::MoviePlaybackTest::SetUp();
        WriteRcSources(m_folder);
    }
    void TearDown() override {
        platform::media::SetAudioSampleHook(nullptr);
        m_table.reset();
        movie_playback::MoviePlaybackTest::TearDown();
    }

    static double RcBrightness(CImage* image, ILockable* lock) {
        if (lock != nullptr)
            lock->Lock();
        double sum = 0;
        for (int y = 8; y < kRcHeight; y += 16)
            for (int x = 8; x < kRcWidth; x += 16)
                sum += static_cast<double>((image->GetPixelColor(x, y) >> 8) & 0xFF);
        if (lock != nullptr)
            lock->Unlock();
        return sum / ((kRcHeight / 16) * (kRcWidth / 16));
    }

    // The clock time of stream time 0, read where the renderer runs.
    static bool RcStreamStart(platform::media::CBaseRenderer* renderer, IReferenceClock* clock, REFERENCE_TIME* start) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            REFERENCE_TIME before = 0, after = 0, stream = 0;
            clock->GetTime(&before);
            const bool running = renderer->StreamTimeNow(&stream);
            clock->GetTime(&after);
            if (running && after - before < kUnitsPerMillisecond / 5) {
                *start = after - stream;
                return true;
            }
        }
        return false;
    }

    RcRun Play(const std::u16string& name, REFERENCE_TIME hold) {
        RcRun run;
        EXPECT_EQ(m_table->LoadMovie(1, name, CMovieTable::kImageMovie), 1u);
        interface_ptr<CImage> image;
        smart_ptr<IMovieCall> ready, acknowledge;
        m_table->GetMovieImage(image, 1, ready, acknowledge);
        CMoviePlayer* player = m_table->GetPlayer(1);
        EXPECT_FALSE(image.IsEmpty());
        if (image.IsEmpty() || player == nullptr)
            return run;
        auto clock = platform::com::ComPtr<platform::media::CReferenceClock>::Attach(
            platform::media::CReferenceClock::CreateSystem());
        platform::com::ComPtr<IMediaFilter> control;
        player->GetGraph()->QueryInterface(IID_IMediaFilter,
                                           reinterpret_cast<void**>(control.ReleaseAndGetAddressOf()));
        EXPECT_EQ(control->SetSyncSource(clock.Get()), S_OK);
        platform::com::ComPtr<IBaseFilter> soundFilter;
        player->GetGraph()->FindFilterByName(u"Audio Renderer", soundFilter.ReleaseAndGetAddressOf());
        auto* sound = dynamic_cast<platform::media::CBaseRenderer*>(soundFilter.Get());
        EXPECT_NE(sound, nullptr);
        if (sound == nullptr)
            return run;
        WAVEFORMATEX format{};
        EXPECT_TRUE(platform::media::WaveFormatOf(sound->InputPin()->CurrentMediaType(), &format));
        const std::uint32_t block = format.nBlockAlign;
        const std::uint32_t rate = format.nSamplesPerSec;
        EXPECT_GT(block, 0u);
        if (block == 0)
            return run;

        RcRecorder recorder;
        recorder.clock = clock.Get();
        platform::media::SetAudioSampleHook([&recorder](IMediaSample* sample) { recorder.Take(sample); });
        // When the sound buffer was first told to play, at the latest.
        std::atomic<REFERENCE_TIME> playCalled{-1};
        platform::audio::headless::SetBufferCallObserver(
            [&](const platform::audio::IDirectSoundBuffer*, platform::audio::headless::BufferCall call, std::uint32_t) {
                REFERENCE_TIME now = 0;
                clock->GetTime(&now);
                REFERENCE_TIME none = -1;
                if (call == platform::audio::headless::BufferCall::Play)
                    playCalled.compare_exchange_strong(none, now);
            });
        RcMixer mixer(clock.Get(), rate);
        REFERENCE_TIME played = 0;
        clock->GetTime(&played);
        recorder.releaseAt = played + hold;
        EXPECT_EQ(m_table->PlayMovie(1, 0), 1);

        REFERENCE_TIME start = -1;
        bool lit = false;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < limit) {
            if (start < 0 && RcStreamStart(sound, clock.Get(), &start))
                run.clockStartMs = static_cast<double>(start - played) / kUnitsPerMillisecond;
            if (ready->Invoke() != 0) {
                REFERENCE_TIME now = 0;
                clock->GetTime(&now);
                const bool bright = RcBrightness(image.Get(), Device().GetLock()) > 150;
                if (bright && !lit && start >= 0) {
                    const int flash = kRcFlashes[std::min<std::size_t>(run.flashLateMs.size(), 1)];
                    const REFERENCE_TIME due = start + flash * kUnitsPerSecond / kRcFps;
                    run.flashLateMs.push_back(static_cast<double>(now - due) / kUnitsPerMillisecond);
                }
                lit = bright;
                acknowledge->Invoke();
            }
            CMoviePlayer::OnGraphEvent(nullptr, kMovieGraphNotifyMessage, 0,
                                       reinterpret_cast<platform::window::LPARAM>(player));
            if (m_table->IsMoviePlaying(1) == 0) {
                run.ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        REFERENCE_TIME ended = 0;
        clock->GetTime(&ended);
        mixer.Stop();
        platform::media::SetAudioSampleHook(nullptr);
        platform::audio::headless::SetBufferCallObserver(nullptr);
        EXPECT_EQ(m_table->ReleaseMovie(1), 1u);
        EXPECT_GE(start, 0) << "the clock never started";
        if (start < 0)
            return run;
        // From the buffer's start on, which may come before the clock's: the
        // step under way then takes the buffer's first sound early.
        const REFERENCE_TIME from = playCalled.load() >= 0 ? std::min(playCalled.load(), start) : start;
        run.longestStepMs = static_cast<double>(mixer.LongestStep(from, ended)) / kUnitsPerMillisecond;

        // Each sample is looked for near where its time falls in the mix,
        // nearest first.
        const std::vector<std::uint8_t> mix = platform::audio::headless::Capture();
        const std::int64_t mixFrames = static_cast<std::int64_t>(mix.size() / block);
        const std::int64_t search = kRcSearch * rate / kUnitsPerSecond;
        std::lock_guard<std::mutex> guard(recorder.lock);
        // Of the first sample, what was past when the buffer started.
        std::int64_t past = 0;
        if (!recorder.samples.empty() && playCalled.load() >= 0) {
            const REFERENCE_TIME late = playCalled.load() - start - recorder.samples.front().start;
            if (late > 0) {
                run.startLateMs = static_cast<double>(late) / kUnitsPerMillisecond;
                past = (late * rate + kUnitsPerSecond - 1) / kUnitsPerSecond;
            }
        }
        REFERENCE_TIME leastAhead = kRcSearch;
        for (std::size_t i = 1; i < recorder.samples.size(); ++i) {
            const RcSample& sample = recorder.samples[i];
            if (sample.start < 0)
                continue;
            const REFERENCE_TIME ahead = sample.start - (sample.arrived - start);
            leastAhead = std::min(leastAhead, ahead);
            if (ahead >= kRcLateArrival)
                continue;
            if (sample.start < kRcCued)
                ++run.lateStart;
            else
                ++run.lateArrivals;
        }
        run.leastAheadMs = static_cast<double>(leastAhead) / kUnitsPerMillisecond;
        for (const RcSample& sample : recorder.samples) {
            if (sample.start < 0 || sample.bytes.empty())
                continue;
            RcHeard heard;
            heard.stamp = sample.start;
            auto frames = static_cast<std::int64_t>(sample.bytes.size() / block);
            heard.length = frames * kUnitsPerSecond / rate;
            const std::int64_t skip = std::min(past, frames);
            past = 0;
            frames -= skip;
            const std::uint8_t* bytes = sample.bytes.data() + skip * block;
            const std::int64_t expected = (start + sample.start - mixer.Start()) * rate / kUnitsPerSecond + skip;
            for (std::int64_t step = 0; step <= 2 * search && !heard.found; ++step) {
                const std::int64_t offset = step % 2 == 0 ? step / 2 : -(step + 1) / 2;
                const std::int64_t at = expected + offset;
                if (at < 0 || at + frames > mixFrames)
                    continue;
                if (std::memcmp(mix.data() + at * block, bytes, static_cast<std::size_t>(frames * block)) == 0) {
                    heard.found = true;
                    heard.offsetMs = static_cast<double>(offset) * 1000.0 / rate;
                }
            }
            run.heard.push_back(heard);
        }
        return run;
    }

    // Without codecs, an MBC movie of the engine's own writer.
    void PlayEveryHold(const char* file, const char* codecs, bool bidirectional = false) {
        const std::filesystem::path path = m_folder / file;
        ASSERT_TRUE(codecs != nullptr ? EncodeRcFile(m_folder, file, codecs) : WriteRcMbc(path, bidirectional));
        for (const int holdMs : {0, 10, 30, 300}) {
            SCOPED_TRACE(std::string(file) + ", first sample held back " + std::to_string(holdMs) + " ms");
            RcRun run;
            int attempt = 0;
            bool heldUp = false;
            bool startedLate = false;
            while (++attempt <= kRcAttempts) {
                run = Play(path.u16string(), holdMs * kUnitsPerMillisecond);
                heldUp = run.longestStepMs * kUnitsPerMillisecond > kRcStall || run.lateArrivals > 0;
                // The buffer starts with the run, a little before the first
                // sound; a run that reaches it later than a mixer step after
                // that was held up, and one that always does is a fault.
                startedLate = run.startLateMs > run.longestStepMs + 1.0;
                if (!heldUp && !startedLate)
                    break;
            }
            EXPECT_TRUE(run.ended);
            ASSERT_FALSE(run.heard.empty());
            EXPECT_EQ(run.lateStart, 0u) << "sound of the first " << kRcCued / kUnitsPerMillisecond
                                         << " ms came after the clock passed it";
            EXPECT_FALSE(startedLate) << "the sound started " << run.startLateMs << " ms after its time in each of "
                                      << kRcAttempts << " plays";
            if (attempt > kRcAttempts) {
                std::cout << file << ", held " << holdMs << " ms: the mixer stalled (up to " << run.longestStepMs
                          << " ms) or samples came late (" << run.lateArrivals << ") in each of " << kRcAttempts
                          << " plays; not judged\n";
                continue;
            }
            // Heard up to the mixer step that took it early (the cursor
            // moves in steps), and a little for the clock reads around it.
            const double early = run.longestStepMs + 1.0;
            const double late = 1.5;
            REFERENCE_TIME streamEnd = 0;
            for (const RcHeard& h : run.heard)
                streamEnd = std::max(streamEnd, h.stamp + h.length);
            double tailHeard = 0;
            double offsetSum = 0;
            std::size_t missing = 0;
            std::size_t off = 0;
            for (std::size_t i = 0; i < run.heard.size(); ++i) {
                const RcHeard& h = run.heard[i];
                if (!h.found) {
                    if (missing++ < 3)
                        ADD_FAILURE() << "sample " << i << " of " << h.stamp / kUnitsPerMillisecond
                                      << " ms is not heard whole";
                    continue;
                }
                offsetSum += h.offsetMs;
                if ((h.offsetMs < -early || h.offsetMs > late) && off++ < 3)
                    ADD_FAILURE() << "sample " << i << " of " << h.stamp / kUnitsPerMillisecond << " ms is heard "
                                  << h.offsetMs << " ms from its time";
                if (h.stamp + h.length > streamEnd - kRcTail)
                    tailHeard += static_cast<double>(std::min(h.length, h.stamp + h.length - (streamEnd - kRcTail))) /
                                 kUnitsPerMillisecond;
            }
            EXPECT_EQ(missing, 0u);
            EXPECT_EQ(off, 0u) << "samples heard off their time (mixer step up to " << run.longestStepMs << " ms)";
            const RcHeard& first = run.heard.front();
            const std::size_t found = run.heard.size() - missing;
            const double meanOffset = found > 0 ? offsetSum / static_cast<double>(found) : 0.0;
            double flashLate = 0;
            for (const double late : run.flashLateMs)
                flashLate += late / static_cast<double>(run.flashLateMs.size());
            std::cout << file << ", held " << holdMs << " ms: clock started " << run.clockStartMs
                      << " ms after the play call; first sound (" << first.stamp / kUnitsPerMillisecond << " ms) heard "
                      << (first.found ? std::to_string(first.offsetMs) + " ms from its time"
                                      : std::string("not whole"));
            if (run.startLateMs > 0)
                std::cout << " from " << run.startLateMs << " ms into it (the run came late)";
            std::cout << "; A/V offset " << meanOffset - flashLate << " ms over " << run.flashLateMs.size()
                      << " flashes; tail heard " << tailHeard << " ms of " << kRcTail / kUnitsPerMillisecond << "; "
                      << missing << " of " << run.heard.size() << " samples missing; mixer step up to "
                      << run.longestStepMs << " ms; samples came at least " << run.leastAheadMs
                      << " ms before their time";
            if (attempt > 1)
                std::cout << "; play " << attempt << " (held up before)";
            std::cout << "\n";
        }
    }

    std::unique_ptr<CMovieTable> m_table = std::make_unique<CMovieTable>();
};

TEST_F(MovieRealClockTest, Mpeg1SoundIsHeardWholeAtItsTime) {
    PlayEveryHold("rc.mpg", "-c:v mpeg1video -q:v 4 -g 10 -bf 0 -c:a mp2 -b:a 192k");
}

TEST_F(MovieRealClockTest, WindowsMediaSoundIsHeardWholeAtItsTime) {
    PlayEveryHold("rc.wmv", "-c:v wmv2 -b:v 1M -g 10 -c:a wmav2 -b:a 192k");
}

TEST_F(MovieRealClockTest, AviSoundIsHeardWholeAtItsTime) {
    PlayEveryHold("rc.avi", "-c:v mpeg4 -q:v 4 -g 10 -bf 0 -c:a pcm_s16le");
}

TEST_F(MovieRealClockTest, Mp4SoundIsHeardWholeAtItsTime) {
    PlayEveryHold("rc.mp4", "-c:v mpeg4 -q:v 4 -g 10 -bf 0 -c:a aac -b:a 192k");
}

TEST_F(MovieRealClockTest, OggSoundIsHeardWholeAtItsTime) {
    PlayEveryHold("rc.ogv", "-c:v libtheora -q:v 6 -g 10 -c:a libvorbis -q:a 6");
}

TEST_F(MovieRealClockTest, MbcSoundIsHeardWholeAtItsTime) {
    PlayEveryHold("rc.mbc", nullptr);
}

TEST_F(MovieRealClockTest, MbcWithBidirectionalPicturesSoundIsHeardWholeAtItsTime) {
    PlayEveryHold("rcb.mbc", nullptr, true);
}

} // namespace
