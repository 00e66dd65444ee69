// Settle on the headless output: it waits until each buffer that plays (or
// ended in the last step) was polled twice with no Lock between.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/audio/dsound.h"
#include "platform/audio/headless_audio.h"
#include "platform/com/com_ptr.h"

namespace {

using namespace platform::audio;
using platform::com::ComPtr;

class HeadlessSettleTest : public ::testing::Test {
protected:
    void SetUp() override {
        headless::Reset();
        IDirectSound8* raw = nullptr;
        ASSERT_EQ(CreateDirectSound8(&raw), S_OK);
        m_device = ComPtr<IDirectSound8>::Attach(raw);
        ASSERT_EQ(m_device->Initialize(nullptr), DS_OK);
        const WAVEFORMATEX format = MakePcmFormat(1, 22050, 16);
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwBufferBytes = 22050; // half a second
        desc.lpwfxFormat = &format;
        IDirectSoundBuffer* b = nullptr;
        ASSERT_EQ(m_device->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
        m_buffer = ComPtr<IDirectSoundBuffer>::Attach(b);
    }
    void TearDown() override {
        m_buffer.Reset();
        m_device.Reset();
        headless::Reset();
    }
    void Poll() {
        DWORD status = 0;
        m_buffer->GetStatus(&status);
    }

    ComPtr<IDirectSound8> m_device;
    ComPtr<IDirectSoundBuffer> m_buffer;
};

TEST_F(HeadlessSettleTest, WaitsForTwoQuietPollsOfPlayingBuffers) {
    EXPECT_TRUE(headless::Settle(10)); // nothing plays
    ASSERT_EQ(m_buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    headless::StepMs(20);
    EXPECT_FALSE(headless::Settle(10));
    Poll();
    void* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(m_buffer->Lock(0, 100, &p, &n, nullptr, nullptr, 0), DS_OK);
    m_buffer->Unlock(p, n, nullptr, 0);
    Poll();
    EXPECT_FALSE(headless::Settle(10)); // a Lock came between
    Poll();
    EXPECT_TRUE(headless::Settle(10));

    // Polls from another thread end a wait already under way.
    headless::StepMs(20);
    std::thread watcher([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Poll();
        Poll();
    });
    EXPECT_TRUE(headless::Settle(2000));
    watcher.join();
}

TEST_F(HeadlessSettleTest, BufferEndingInTheStepIsWaitedForUntilStopped) {
    ASSERT_EQ(m_buffer->Play(0, 0, 0), DS_OK);
    headless::StepMs(600); // past its end
    DWORD status = 1;
    EXPECT_FALSE(headless::Settle(10));
    m_buffer->GetStatus(&status);
    EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);
    m_buffer->Stop();
    EXPECT_TRUE(headless::Settle(10));
}

} // namespace
