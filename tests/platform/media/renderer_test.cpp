// The renderer bases on the stepped clock: a sample waits for its time, a
// late one renders at once, a paused renderer hands its first sample over
// and waits for Run, a flush or a Stop frees a waiting sample, and a
// renderer kind may render ahead and name when its stream is complete.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/com/com_ptr.h"
#include "platform/media/filter_graph.h"
#include "platform/media/output_queue.h"
#include "platform/media/reference_clock.h"
#include "tests/platform/media/graph_test_filters.h"

using namespace graph_test;

namespace {

constexpr REFERENCE_TIME kMs = kUnitsPerMillisecond;

// A source connected straight to a renderer, both on one stepped clock.
struct RendererRig {
    GtHeld<GtSource> source;
    GtHeld<GtRenderer> renderer;
    GtOutPin* out;
    CReferenceClock* clock = CReferenceClock::CreateStepped(0);

    RendererRig() {
        out = source->AddOutput(u"Out", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
        EXPECT_EQ(out->Connect(RendererIn(renderer.get()), nullptr), S_OK);
        renderer->SetSyncSource(clock);
    }
    ~RendererRig() {
        renderer->Stop();
        source->Stop();
        out->Disconnect();
        RendererIn(renderer.get())->Disconnect();
        clock->Release();
    }
    void Run(REFERENCE_TIME start) {
        ASSERT_EQ(renderer->Run(start), S_OK);
        ASSERT_EQ(source->Run(start), S_OK);
    }
    void Pause() {
        ASSERT_EQ(renderer->Pause(), S_OK);
        ASSERT_EQ(source->Pause(), S_OK);
    }
    std::future<HRESULT> DeliverAsync(REFERENCE_TIME start, REFERENCE_TIME end) {
        return std::async(std::launch::async, [this, start, end] { return out->DeliverAt(start, end); });
    }
};

bool StillWaiting(std::future<HRESULT>& delivery) {
    return delivery.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout;
}

} // namespace

TEST(BaseRenderer, SampleWaitsForItsTimeAndLateSamplesRenderAtOnce) {
    // The stream starts at clock time 1 s: a sample at 10 ms is due at 1.01 s.
    RendererRig rig;
    rig.clock->StepTo(1000 * kMs);
    rig.Run(1000 * kMs);

    auto first = rig.DeliverAsync(10 * kMs, 20 * kMs);
    ASSERT_TRUE(rig.clock->WaitForPendingAdvises(1, 5000));
    EXPECT_TRUE(rig.renderer->HaveCurrentSample());
    rig.clock->StepTo(1009 * kMs);
    EXPECT_TRUE(StillWaiting(first));
    EXPECT_EQ(rig.renderer->Rendered(), 0u);
    rig.clock->StepTo(1010 * kMs);
    EXPECT_EQ(first.get(), S_OK);
    ASSERT_EQ(rig.renderer->Rendered(), 1u);
    EXPECT_EQ(rig.renderer->renderedAt[0], 1010 * kMs);

    // Already past its start (5 ms < 10 ms of stream time): no advise, at once.
    EXPECT_EQ(rig.out->DeliverAt(5 * kMs, 6 * kMs), S_OK);
    EXPECT_EQ(rig.clock->PendingAdvises(), 0u);
    ASSERT_EQ(rig.renderer->Rendered(), 2u);
    EXPECT_EQ(rig.renderer->renderedStarts[1], 5 * kMs);
    EXPECT_EQ(rig.renderer->renderedAt[1], 1010 * kMs);
    EXPECT_EQ(rig.renderer->RenderedCount(), 2u);
}

TEST(BaseRenderer, PausedFirstSampleIsHandedOverThenWaitsForRun) {
    RendererRig rig;
    rig.Pause();
    auto delivery = rig.DeliverAsync(0, 10 * kMs);
    ASSERT_TRUE(rig.renderer->WaitFirstSamples(1));
    EXPECT_TRUE(StillWaiting(delivery));
    EXPECT_EQ(rig.renderer->Rendered(), 0u);
    EXPECT_EQ(rig.clock->PendingAdvises(), 0u);
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(rig.renderer->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Paused);

    rig.Run(0);
    EXPECT_EQ(delivery.get(), S_OK);
    EXPECT_EQ(rig.renderer->Rendered(), 1u);
    EXPECT_EQ(rig.renderer->firstSamples, 1);
}

TEST(BaseRenderer, PausedWithoutSampleIsIntermediate) {
    RendererRig rig;
    rig.Pause();
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(rig.renderer->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, State_Paused);
}

TEST(BaseRenderer, PauseWhileWaitingKeepsTheSampleForRun) {
    RendererRig rig;
    rig.Run(0);
    auto delivery = rig.DeliverAsync(50 * kMs, 60 * kMs);
    ASSERT_TRUE(rig.clock->WaitForPendingAdvises(1, 5000));
    rig.Pause();
    EXPECT_EQ(rig.clock->PendingAdvises(), 0u);
    rig.clock->StepTo(100 * kMs);
    EXPECT_TRUE(StillWaiting(delivery));
    // Running again from 100 ms: the sample is due at 150 ms.
    rig.Run(100 * kMs);
    ASSERT_TRUE(rig.clock->WaitForPendingAdvises(1, 5000));
    rig.clock->StepTo(150 * kMs);
    EXPECT_EQ(delivery.get(), S_OK);
    EXPECT_EQ(rig.renderer->Rendered(), 1u);
}

TEST(BaseRenderer, FlushAndStopFreeAWaitingSample) {
    enum class Release { Flush, Stop, StopPaused };
    for (const Release how : {Release::Flush, Release::Stop, Release::StopPaused}) {
        SCOPED_TRACE(static_cast<int>(how));
        RendererRig rig;
        if (how == Release::StopPaused)
            rig.Pause();
        else
            rig.Run(0);
        auto delivery = rig.DeliverAsync(3600 * kUnitsPerSecond, 3601 * kUnitsPerSecond);
        if (how == Release::StopPaused)
            ASSERT_TRUE(rig.renderer->WaitFirstSamples(1));
        else
            ASSERT_TRUE(rig.clock->WaitForPendingAdvises(1, 5000));

        IPin* in = RendererIn(rig.renderer.get());
        if (how == Release::Flush) {
            EXPECT_EQ(in->BeginFlush(), S_OK);
            EXPECT_EQ(delivery.get(), S_OK);
            // Samples are refused until the flush ends.
            EXPECT_EQ(rig.out->DeliverAt(0, 1), S_FALSE);
            EXPECT_EQ(in->EndFlush(), S_OK);
            EXPECT_EQ(rig.out->DeliverAt(0, 1), S_OK);
            EXPECT_EQ(rig.renderer->Rendered(), 1u);
        } else {
            EXPECT_EQ(rig.renderer->Stop(), S_OK);
            EXPECT_EQ(delivery.get(), S_OK);
            EXPECT_EQ(rig.renderer->Rendered(), 0u);
        }
        EXPECT_FALSE(rig.renderer->HaveCurrentSample());
        EXPECT_EQ(rig.clock->PendingAdvises(), 0u);
    }
}

TEST(BaseRenderer, StopRacingDeliveriesNeverHangs) {
    // A source thread keeps delivering future samples while the renderer
    // stops and starts again; every delivery must come back.
    RendererRig rig;
    for (int round = 0; round < 20; ++round) {
        rig.Run(0);
        std::atomic<bool> done{false};
        std::thread feeder([&] {
            for (int i = 0; i < 50 && !done.load(); ++i)
                rig.out->DeliverAt((1000 + i) * kUnitsPerSecond, (1001 + i) * kUnitsPerSecond);
        });
        if (round % 2 == 0)
            rig.clock->WaitForPendingAdvises(1, 5000);
        rig.renderer->Stop();
        done.store(true);
        // Stopped renderers refuse samples at once, which ends the feeder.
        rig.source->Stop();
        feeder.join();
        EXPECT_FALSE(rig.renderer->HaveCurrentSample());
        rig.Pause();
        rig.renderer->Stop();
        rig.source->Stop();
    }
}

TEST(BaseRenderer, StopFreesAQueueThreadWaitingInReceive) {
    // As a splitter delivers: through an output queue whose own thread
    // blocks in the renderer while more samples wait behind it.
    RendererRig rig;
    rig.Run(0);
    HRESULT hr = S_OK;
    auto queue = std::make_unique<COutputQueue>(RendererIn(rig.renderer.get()), &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(queue->IsQueued());
    for (int i = 0; i < 3; ++i) {
        IMediaSample* sample = nullptr;
        ASSERT_EQ(rig.out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
        REFERENCE_TIME start = (1000 + i) * kUnitsPerSecond, end = start + kUnitsPerSecond;
        sample->SetTime(&start, &end);
        queue->Receive(sample);
    }
    ASSERT_TRUE(rig.clock->WaitForPendingAdvises(1, 5000));
    EXPECT_EQ(rig.renderer->Stop(), S_OK);
    // The rest are refused by the stopped renderer; the queue's thread ends.
    queue.reset();
    EXPECT_EQ(rig.source->Stop(), S_OK);
    EXPECT_EQ(rig.renderer->Rendered(), 0u);
    EXPECT_EQ(rig.clock->PendingAdvises(), 0u);
}

TEST(BaseRenderer, WithoutAClockSamplesRenderAtOnce) {
    RendererRig rig;
    rig.renderer->SetSyncSource(nullptr);
    rig.Run(0);
    EXPECT_EQ(rig.out->DeliverAt(3600 * kUnitsPerSecond, 3601 * kUnitsPerSecond), S_OK);
    EXPECT_EQ(rig.renderer->Rendered(), 1u);
}

TEST(BaseRenderer, StoppedRendererRefusesSamplesAndEndOfStreamIsQuiet) {
    RendererRig rig;
    EXPECT_EQ(rig.out->DeliverAt(0, 1), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(RendererIn(rig.renderer.get())->EndOfStream(), S_OK);
    EXPECT_FALSE(rig.renderer->IsEndOfStream());
    rig.Run(0);
    EXPECT_EQ(RendererIn(rig.renderer.get())->EndOfStream(), S_OK);
    EXPECT_TRUE(rig.renderer->IsEndOfStream());
    // Nothing more after the end of the stream.
    EXPECT_EQ(rig.out->DeliverAt(0, 1), VFW_E_SAMPLE_REJECTED_EOS);
}

namespace {

template <class I> platform::com::ComPtr<I> RtQuery(IUnknown* object, REFIID iid) {
    I* answer = nullptr;
    EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&answer)), S_OK);
    return platform::com::ComPtr<I>::Attach(answer);
}

// A renderer kind that renders ahead of time and whose stream is complete
// only at a stream time of its own, as a sound renderer is.
class LeadRendererBase : public GtRendererBase {
public:
    LeadRendererBase() : GtRendererBase(MEDIATYPE_Audio) {}
    REFERENCE_TIME RenderAhead() override { return 30 * kMs; }
    bool CompletionTime(REFERENCE_TIME* streamTime) override {
        *streamTime = 500 * kMs;
        return true;
    }
};
using LeadRenderer = Logged<LeadRendererBase>;

// Source → lead renderer in a graph on a stepped clock.
struct LeadRig {
    platform::com::ComPtr<IGraphBuilder> graph = platform::com::ComPtr<IGraphBuilder>::Attach(CreateFilterGraph());
    platform::com::ComPtr<IMediaControl> control = RtQuery<IMediaControl>(graph.Get(), IID_IMediaControl);
    platform::com::ComPtr<IMediaEventEx> events = RtQuery<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
    CReferenceClock* clock = CReferenceClock::CreateStepped(0);
    GtHeld<GtSource> source;
    GtHeld<LeadRenderer> renderer;
    GtOutPin* out;

    LeadRig() {
        out = source->AddOutput(u"Out", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
        EXPECT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
        EXPECT_EQ(graph->AddFilter(renderer.get(), u"Renderer"), S_OK);
        EXPECT_EQ(graph->ConnectDirect(out, RendererIn(renderer.get()), nullptr), S_OK);
        RtQuery<IMediaFilter>(graph.Get(), IID_IMediaFilter)->SetSyncSource(clock);
    }
    ~LeadRig() {
        control->Stop();
        clock->Release();
    }
    bool Completed() {
        std::int32_t code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        bool complete = false;
        while (SUCCEEDED(events->GetEvent(&code, &p1, &p2, 0))) {
            complete = complete || code == EC_COMPLETE;
            events->FreeEventParams(code, p1, p2);
        }
        return complete;
    }
    std::future<HRESULT> EndAsync() {
        return std::async(std::launch::async, [this] { return out->DeliverEndOfStream(); });
    }
};

} // namespace

TEST(BaseRenderer, ARendererKindRendersAheadOfTheSampleTime) {
    LeadRig rig;
    ASSERT_TRUE(SUCCEEDED(rig.control->Run()));
    auto delivery = std::async(std::launch::async, [&] { return rig.out->DeliverAt(100 * kMs, 110 * kMs); });
    ASSERT_TRUE(rig.clock->WaitForPendingAdvises(1, 5000));
    rig.clock->StepTo(69 * kMs);
    EXPECT_TRUE(StillWaiting(delivery));
    rig.clock->StepTo(70 * kMs);
    EXPECT_EQ(delivery.get(), S_OK);
    ASSERT_EQ(rig.renderer->Rendered(), 1u);
    EXPECT_EQ(rig.renderer->renderedAt[0], 70 * kMs);
    EXPECT_EQ(rig.renderer->RenderedUntil(), 110 * kMs);
}

// The end of the stream is announced when the clock reaches the stream time
// the renderer names: not before, not while paused, and not at all when a
// Stop or a flush ends the wait.
TEST(BaseRenderer, TheEndOfTheStreamWaitsForTheCompletionTime) {
    LeadRig rig;
    ASSERT_TRUE(SUCCEEDED(rig.control->Run()));
    ASSERT_EQ(rig.out->DeliverAt(0, 10 * kMs), S_OK);
    auto end = rig.EndAsync();
    ASSERT_TRUE(rig.clock->WaitForPendingAdvises(1, 5000));
    EXPECT_TRUE(rig.renderer->IsWaitingForClock());
    rig.clock->StepTo(300 * kMs);
    EXPECT_FALSE(rig.Completed());
    // Paused at 300 ms of stream time: the stream time stands still with it.
    ASSERT_EQ(rig.control->Pause(), S_OK);
    rig.clock->StepTo(900 * kMs);
    EXPECT_TRUE(StillWaiting(end));
    EXPECT_FALSE(rig.Completed());
    ASSERT_EQ(rig.control->Run(), S_OK);
    ASSERT_TRUE(rig.clock->WaitForPendingAdvises(1, 5000));
    rig.clock->StepTo(1099 * kMs);
    EXPECT_FALSE(rig.Completed());
    rig.clock->StepTo(1100 * kMs);
    EXPECT_EQ(end.get(), S_OK);
    EXPECT_TRUE(rig.Completed());
    EXPECT_FALSE(rig.renderer->IsWaitingForClock());

    // A Stop while it waits: the wait ends with nothing announced.
    ASSERT_EQ(rig.control->Stop(), S_OK);
    ASSERT_TRUE(SUCCEEDED(rig.control->Run()));
    auto stopped = rig.EndAsync();
    ASSERT_TRUE(rig.clock->WaitForPendingAdvises(1, 5000));
    ASSERT_EQ(rig.control->Stop(), S_OK);
    EXPECT_EQ(stopped.get(), S_OK);
    EXPECT_FALSE(rig.Completed());
}
