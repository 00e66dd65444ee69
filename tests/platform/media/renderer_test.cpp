// The renderer bases on the stepped clock: a sample waits for its time, a
// late one renders at once, a paused renderer hands its first sample over
// and waits for Run, and a flush or a Stop frees a waiting sample.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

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
