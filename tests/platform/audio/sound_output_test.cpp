// The real-time outputs: the paced silent output and the sdl output through
// SDL's disk driver, which writes what it plays to a file.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/audio/dsound.h"
#include "platform/audio/headless_audio.h"
#include "platform/backend.h"
#include "platform/com/com_ptr.h"

namespace {

using namespace platform::audio;
using platform::com::ComPtr;

// Members are destroyed in reverse order, so both buffers let go of their references before the
// device does.
struct Played {
    ComPtr<IDirectSound8> device;
    ComPtr<IDirectSoundBuffer> primary;
    ComPtr<IDirectSoundBuffer> buffer;
};

// A device with a looping one-second mono buffer of constant level playing.
Played StartPlaying(LPCGUID guid = nullptr) {
    Played p;
    IDirectSound8* raw = nullptr;
    EXPECT_EQ(CreateDirectSound8(&raw), S_OK);
    // Attach takes over the reference handed out by the create call without adding one; a second
    // reference would keep the device alive after Played is gone.
    p.device = ComPtr<IDirectSound8>::Attach(raw);
    EXPECT_EQ(p.device->Initialize(guid), DS_OK);
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    EXPECT_EQ(p.device->CreateSoundBuffer(&desc, p.primary.ReleaseAndGetAddressOf(), nullptr), DS_OK);
    // The primary buffer's format sets the output to 16-bit stereo, so a mono sample ends up on
    // both sides, 4 bytes per frame.
    const WAVEFORMATEX out = MakePcmFormat(2, 22050, 16);
    EXPECT_EQ(p.primary->SetFormat(&out), DS_OK);
    const WAVEFORMATEX format = MakePcmFormat(1, 22050, 16);
    desc.dwFlags = DSBCAPS_CTRLVOLUME;
    // One second of mono: 22050 frames of 2 bytes, 44100 bytes in all.
    desc.dwBufferBytes = 22050 * 2;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(p.device->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
    p.buffer = ComPtr<IDirectSoundBuffer>::Attach(b);
    void* mem = nullptr;
    DWORD n = 0;
    // DSBLOCK_ENTIREBUFFER makes the lock ignore the zero size and return the whole length in n,
    // which then bounds the fill loop.
    EXPECT_EQ(b->Lock(0, 0, &mem, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    for (DWORD i = 0; i < n; i += 2) {
        // Samples are little-endian, low byte first: 0x10 then 0x27 is 0x2710.
        static_cast<std::uint8_t*>(mem)[i] = 0x10;
        static_cast<std::uint8_t*>(mem)[i + 1] = 0x27; // 10000
    }
    EXPECT_EQ(b->Unlock(mem, n, nullptr, 0), DS_OK);
    EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    return p;
}

// Waits (bounded) until the play cursor has moved.
bool CursorMoves(IDirectSoundBuffer* buffer) {
    // At most 500 polls 10 ms apart, so about five seconds before giving up. A looping cursor can
    // wrap back to 0, but a later poll sees it move again.
    for (int i = 0; i < 500; ++i) {
        DWORD play = 0;
        buffer->GetCurrentPosition(&play, nullptr);
        if (play != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(SoundOutputTest, PacedOutputMovesTheCursorsWithoutSteps) {
    headless::Reset();
    headless::DeviceConfig config;
    config.paced = true;
    headless::SetDeviceConfig(config);
    Played p = StartPlaying();
    EXPECT_TRUE(CursorMoves(p.buffer.Get()));
    // The stepped clock leaves a paced device alone.
    headless::Step(100);
    EXPECT_TRUE(headless::Capture().empty());
    // Drops the buffers and the device before the headless state is reset.
    p = Played{};
    headless::Reset();
}

TEST(SoundOutputTest, SdlOutputPlaysThroughTheDiskDriver) {
    const std::string file = testing::TempDir() + "sound_output_disk.raw";
    // The variables have to be in place before SDL opens its audio, since it picks the driver and
    // the output file at that point.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "5", 1);
    headless::Reset();
    platform::SetBackend(platform::Backend::Sdl);

    // Devices are listed with GUIDs made from their names, the same each time.
    std::vector<GUID> guids[2];
    for (auto& list : guids)
        DirectSoundEnumerateW(
            [](GUID* guid, const char16_t*, const char16_t*, void* context) -> BOOL {
                // The default device is listed with a null GUID, so there is nothing to copy for
                // it.
                if (guid)
                    static_cast<std::vector<GUID>*>(context)->push_back(*guid);
                return 1;
            },
            &list);
    // Fatal on a mismatch, because the loop below indexes both lists by the first one's size.
    ASSERT_EQ(guids[0].size(), guids[1].size());
    for (std::size_t i = 0; i < guids[0].size(); ++i)
        EXPECT_TRUE(guids[0][i] == guids[1][i]);

    {
        // The inner scope releases the device before the backend changes and the file is read
        // back.
        Played p = StartPlaying(guids[0].empty() ? nullptr : &guids[0][0]);
        EXPECT_TRUE(CursorMoves(p.buffer.Get()));
    }
    platform::SetBackend(platform::Backend::Headless);
    unsetenv("SDL_AUDIODRIVER");

    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 4u);
    // Somewhere in the file the mixed level is heard on both sides.
    bool heard = false;
    // Steps one stereo frame at a time: 10 27 10 27 is 10000 left and right. Both values are below
    // 0x80, so comparing them with a signed char works.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
        if (bytes[i] == 0x10 && bytes[i + 1] == 0x27 && bytes[i + 2] == 0x10 && bytes[i + 3] == 0x27)
            heard = true;
    EXPECT_TRUE(heard);
    std::remove(file.c_str());
    headless::Reset();
}

} // namespace
