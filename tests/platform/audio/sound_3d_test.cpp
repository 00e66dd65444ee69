// 3D buffers and the listener on the headless output: deferred and immediate
// settings, rolloff, direction, cones, Doppler, the algorithm answer and the
// committed settings tests read back.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/audio/dsound.h"
#include "platform/audio/headless_audio.h"
#include "platform/com/com_ptr.h"

namespace {

using namespace platform::audio;
using platform::com::ComPtr;

// Plays a looping mono source of constant level through the 3D buffer and listener interfaces,
// steps the headless output by hand and compares what comes out with worked numbers. The fixture
// opens a device with a 3D primary, tests add a source with MakeSource, change settings, and then
// read Hear, the play cursor or the getters. Since the source has the same value throughout, the
// level heard depends on the gains and not on where the cursor stands. The headless configuration
// is shared between tests, so set-up and tear-down both reset it.
std::int16_t Sample3d16(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    return static_cast<std::int16_t>(bytes[index * 2] | (bytes[index * 2 + 1] << 8));
}

class Sound3DTest : public ::testing::Test {
protected:
    // Output and source share this rate, so without Doppler one output frame moves the play cursor
    // by one source frame, or two bytes.
    static constexpr DWORD kRate = 44100;
    // Leaves room below 32767 and gives easy fractions: a half is 10000, a quarter 5000, a tenth
    // 2000 and a third rounds to 6667.
    static constexpr std::int16_t kLevel = 20000;

    void SetUp() override {
        headless::Reset();
        Open(headless::DeviceConfig{});
    }
    void TearDown() override { headless::Reset(); }

    // May be called again inside a test: it replaces the device, primary and listener, but leaves
    // m_buffer and m_3d as they are. The configuration is set before the device is created so that
    // it governs the whole set-up.
    void Open(const headless::DeviceConfig& config) {
        headless::SetDeviceConfig(config);
        IDirectSound8* raw = nullptr;
        ASSERT_EQ(CreateDirectSound8(&raw), S_OK);
        m_device = ComPtr<IDirectSound8>::Attach(raw);
        ASSERT_EQ(m_device->Initialize(nullptr), DS_OK);
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        // The 3D flag is what makes the primary answer for a listener; without it the query gives
        // E_NOINTERFACE. Size and format stay zero here, and the format follows through SetFormat.
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRL3D;
        ASSERT_EQ(m_device->CreateSoundBuffer(&desc, m_primary.ReleaseAndGetAddressOf(), nullptr), DS_OK);
        const WAVEFORMATEX out = MakePcmFormat(2, kRate, 16);
        ASSERT_EQ(m_primary->SetFormat(&out), DS_OK);
        void* object = nullptr;
        // Cleared first, so that a refused query leaves null and not the listener of the device
        // opened before.
        m_listener.Reset();
        // A refusal is not asserted, because the noListener configuration asks for one. Tests that
        // need the listener must have it in m_listener.
        if (m_primary->QueryInterface(IID_IDirectSound3DListener, &object) == S_OK)
            m_listener = ComPtr<IDirectSound3DListener>::Attach(static_cast<IDirectSound3DListener*>(object));
    }

    // A looping mono 3D buffer of constant level, one second long.
    void MakeSource(const GUID& algorithm = DS3DALG_DEFAULT, HRESULT expected = DS_OK) {
        const WAVEFORMATEX format = MakePcmFormat(1, kRate, 16);
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2;
        desc.dwBufferBytes = kRate * 2;
        desc.lpwfxFormat = &format;
        desc.guid3DAlgorithm = algorithm;
        IDirectSoundBuffer* raw = nullptr;
        // DS_NO_VIRTUALIZATION is a success code: the buffer exists all the same, so the steps
        // below fill and play it just as after DS_OK.
        ASSERT_EQ(m_device->CreateSoundBuffer(&desc, &raw, nullptr), expected);
        m_buffer = ComPtr<IDirectSoundBuffer>::Attach(raw);
        void* p = nullptr;
        DWORD n = 0;
        // The entire-buffer flag overrides the byte count of 0. From offset 0 the range cannot
        // wrap, so null pointers for the second region are enough.
        ASSERT_EQ(m_buffer->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
        auto* s = static_cast<std::uint8_t*>(p);
        // Samples are stored low byte first: 20000 is 0x4E20, so each pair is 0x20, 0x4E.
        for (DWORD i = 0; i < n; i += 2) {
            s[i] = static_cast<std::uint8_t>(kLevel & 0xFF);
            s[i + 1] = static_cast<std::uint8_t>(kLevel >> 8);
        }
        ASSERT_EQ(m_buffer->Unlock(p, n, nullptr, 0), DS_OK);
        void* object = nullptr;
        ASSERT_EQ(m_buffer->QueryInterface(IID_IDirectSound3DBuffer, &object), S_OK);
        m_3d = ComPtr<IDirectSound3DBuffer>::Attach(static_cast<IDirectSound3DBuffer*>(object));
        ASSERT_EQ(m_buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    }

    // Left and right output of the next few frames.
    std::pair<int, int> Hear() {
        // Drops earlier output, so the four frames stepped next are the whole capture and the
        // fixed indices below hold.
        headless::ClearCapture();
        headless::Step(4);
        const auto out = headless::Capture();
        // Four stereo frames are eight samples; the last frame starts at 3 * 2 = 6, with left at 6
        // and right at 7.
        return {Sample3d16(out, 6), Sample3d16(out, 7)};
    }

    ComPtr<IDirectSound8> m_device;
    ComPtr<IDirectSoundBuffer> m_primary;
    ComPtr<IDirectSound3DListener> m_listener;
    ComPtr<IDirectSoundBuffer> m_buffer;
    ComPtr<IDirectSound3DBuffer> m_3d;
};

TEST_F(Sound3DTest, ListenerOnlyFromA3DPrimaryAndNotWhenInjectedAway) {
    ASSERT_TRUE(m_listener);
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    IDirectSoundBuffer* plain = nullptr;
    ASSERT_EQ(m_device->CreateSoundBuffer(&desc, &plain, nullptr), DS_OK);
    // Starts as a non-null marker, so the check below proves that a refused query writes null.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(plain->QueryInterface(IID_IDirectSound3DListener, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    plain->Release();

    headless::DeviceConfig config;
    config.noListener = true;
    Open(config);
    EXPECT_FALSE(m_listener);
}

// Each call replaces the source made before it. Both HRTF requests must still yield a working 3D
// buffer, while the other two algorithms give plain DS_OK.
TEST_F(Sound3DTest, VirtualisationRequestsAreAnsweredWithPlainPanning) {
    MakeSource(DS3DALG_HRTF_FULL, DS_NO_VIRTUALIZATION);
    EXPECT_TRUE(m_3d);
    MakeSource(DS3DALG_HRTF_LIGHT, DS_NO_VIRTUALIZATION);
    MakeSource(DS3DALG_NO_VIRTUALIZATION, DS_OK);
    MakeSource(DS3DALG_DEFAULT, DS_OK);
}

TEST_F(Sound3DTest, DeferredSettingsAreReadBackAtOnceAndHeardAfterCommit) {
    MakeSource();
    // At the listener's own position a source is heard in full on both sides.
    EXPECT_EQ(Hear(), std::make_pair(20000, 20000));

    // The getters return the pending values at once, while the sound still uses the committed
    // ones: position 0 and the default rolloff.
    ASSERT_EQ(m_3d->SetPosition(1, 0, 0, DS3D_DEFERRED), DS_OK);
    ASSERT_EQ(m_listener->SetRolloffFactor(0, DS3D_DEFERRED), DS_OK);
    D3DVECTOR p{};
    ASSERT_EQ(m_3d->GetPosition(&p), DS_OK);
    EXPECT_EQ(p.x, 1.0f);
    float rolloff = -1;
    ASSERT_EQ(m_listener->GetRolloffFactor(&rolloff), DS_OK);
    EXPECT_EQ(rolloff, 0.0f);
    EXPECT_EQ(Hear(), std::make_pair(20000, 20000));

    // An immediate setting applies alone; the deferred ones wait.
    ASSERT_EQ(m_3d->SetMinDistance(0.5f, DS3D_IMMEDIATE), DS_OK);
    EXPECT_EQ(Hear(), std::make_pair(20000, 20000));

    ASSERT_EQ(m_listener->CommitDeferredSettings(), DS_OK);
    // Shows that both deferred values arrived. At distance 1 with a minimum of 0.5, a rolloff of 1
    // would halve the right side to 10000; rolloff 0 keeps it at 20000.
    EXPECT_EQ(Hear(), std::make_pair(0, 20000));
    DS3DBUFFER all{};
    all.dwSize = sizeof all;
    ASSERT_EQ(m_3d->GetAllParameters(&all), DS_OK);
    EXPECT_EQ(all.flMinDistance, 0.5f);
    EXPECT_EQ(all.dwInsideConeAngle, DS3D_DEFAULTCONEANGLE);
    EXPECT_EQ(all.flMaxDistance, DS3D_DEFAULTMAXDISTANCE);
}

TEST_F(Sound3DTest, CommittedSettingsAndCommitCountReadBack) {
    MakeSource();
    // Counts are compared with this starting value, so commits made earlier do not matter.
    const std::uint32_t commits = headless::CommitCount();
    ASSERT_EQ(m_3d->SetPosition(1, 0, 0, DS3D_DEFERRED), DS_OK);
    ASSERT_EQ(m_3d->SetMinDistance(0.5f, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(m_listener->SetPosition(0, 2, 0, DS3D_DEFERRED), DS_OK);
    DS3DBUFFER committed{};
    ASSERT_TRUE(headless::CommittedBuffer3D(m_3d.Get(), &committed));
    EXPECT_EQ(committed.vPosition.x, 0.0f);
    EXPECT_EQ(committed.flMinDistance, 0.5f);
    EXPECT_EQ(headless::CommittedListener().vPosition.y, 0.0f);
    // The immediate minimum distance is already in the committed settings, yet it does not count
    // as a commit.
    EXPECT_EQ(headless::CommitCount(), commits);

    ASSERT_EQ(m_listener->CommitDeferredSettings(), DS_OK);
    EXPECT_EQ(headless::CommitCount(), commits + 1);
    ASSERT_TRUE(headless::CommittedBuffer3D(m_3d.Get(), &committed));
    EXPECT_EQ(committed.vPosition.x, 1.0f);
    EXPECT_EQ(headless::CommittedListener().vPosition.y, 2.0f);

    // The address of a plain int stands for a pointer that is no 3D buffer; it is answered with
    // false, as null is.
    int unrelated = 0;
    EXPECT_FALSE(headless::CommittedBuffer3D(reinterpret_cast<const IDirectSound3DBuffer*>(&unrelated), &committed));
    EXPECT_FALSE(headless::CommittedBuffer3D(nullptr, &committed));
}

TEST_F(Sound3DTest, RolloffDirectionAndListenerFrame) {
    MakeSource();
    struct Case {
        D3DVECTOR source;
        float rolloff, maxDistance;
        D3DVECTOR front;
        int left, right;
    };
    // The gain is min / (min + rolloff * (distance - min)), with the distance held at the maximum
    // and min at its default of 1. At distance 3 that is 1 / (1 + 2), a third; at distance 2 with
    // rolloff 2 it is 1 / (1 + 2 * 1), again a third.
    const Case cases[] = {
        {{0, 0, 1}, 1, 1e9f, {0, 0, 1}, 20000, 20000}, // ahead at the minimum distance
        {{0, 0, -3}, 1, 1e9f, {0, 0, 1}, 6667, 6667},  // behind: no side, a third
        {{1, 0, 0}, 1, 1e9f, {0, 0, 1}, 0, 20000},     // right
        {{-2, 0, 0}, 1, 1e9f, {0, 0, 1}, 10000, 0},    // left, half at twice the minimum
        {{-2, 0, 0}, 0, 1e9f, {0, 0, 1}, 20000, 0},    // no rolloff
        {{-2, 0, 0}, 2, 1e9f, {0, 0, 1}, 6667, 0},     // twice the rolloff
        {{0, 0, 8}, 1, 4, {0, 0, 1}, 5000, 5000},      // held at the maximum distance
        {{0, 0, 1}, 1, 1e9f, {1, 0, 0}, 20000, 0},     // facing +x, +z is on the left
        {{0, 0, 1}, 1, 1e9f, {-1, 0, 0}, 0, 20000},    // facing -x, on the right
    };
    for (const Case& c : cases) {
        // Each row sets every value it depends on and applies them with one commit, so nothing
        // carries over from the row before.
        ASSERT_EQ(m_3d->SetPosition(c.source.x, c.source.y, c.source.z, DS3D_DEFERRED), DS_OK);
        ASSERT_EQ(m_3d->SetMaxDistance(c.maxDistance, DS3D_DEFERRED), DS_OK);
        ASSERT_EQ(m_listener->SetRolloffFactor(c.rolloff, DS3D_DEFERRED), DS_OK);
        ASSERT_EQ(m_listener->SetOrientation(c.front.x, c.front.y, c.front.z, 0, 1, 0, DS3D_DEFERRED), DS_OK);
        ASSERT_EQ(m_listener->CommitDeferredSettings(), DS_OK);
        const auto [left, right] = Hear();
        EXPECT_NEAR(left, c.left, 2) << c.source.x << "," << c.source.z << " front " << c.front.x;
        EXPECT_NEAR(right, c.right, 2) << c.source.x << "," << c.source.z << " front " << c.front.x;
    }

    // Head-relative: the listener's own move does not change what is heard.
    ASSERT_EQ(m_listener->SetOrientation(0, 0, 1, 0, 1, 0, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(m_3d->SetMode(DS3DMODE_HEADRELATIVE, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(m_3d->SetPosition(1, 0, 0, DS3D_IMMEDIATE), DS_OK);
    // In normal mode this move would put the source 49 units to the left. Head-relative, it stays
    // one unit to the right.
    ASSERT_EQ(m_listener->SetPosition(50, 0, 0, DS3D_IMMEDIATE), DS_OK);
    EXPECT_EQ(Hear(), std::make_pair(0, 20000));
    // With 3D processing disabled, the position still set at x = 1 no longer matters and both
    // sides get the full level.
    ASSERT_EQ(m_3d->SetMode(DS3DMODE_DISABLE, DS3D_IMMEDIATE), DS_OK);
    EXPECT_EQ(Hear(), std::make_pair(20000, 20000));
}

TEST_F(Sound3DTest, ConesLowerTheSoundOutsideTheirAngle) {
    MakeSource();
    // Straight ahead at distance 1 there is no pan and no rolloff, so a change in level comes from
    // the cone alone.
    ASSERT_EQ(m_3d->SetPosition(0, 0, 1, DS3D_IMMEDIATE), DS_OK);
    struct Case {
        D3DVECTOR orientation;
        DWORD inside, outside;
        int level;
    };
    // The outside volume of -2000 hundredths of a decibel is -20 dB, a factor of 0.1.
    const int tenth = 2000;
    // Cone angles are full widths, so 90 and 270 reach 45 and 135 degrees from the axis. A source
    // turned 90 degrees away is halfway, which gives half of -2000: -1000, or about 6325.
    const int between = static_cast<int>(std::lround(20000 * std::pow(10.0, -1000 / 2000.0)));
    const Case cases[] = {
        {{0, 0, -1}, 90, 180, 20000},  // facing the listener
        {{0, 0, 1}, 90, 180, tenth},   // facing away
        {{1, 0, 0}, 90, 180, tenth},   // sideways: at the outside angle
        {{1, 0, 0}, 90, 270, between}, // halfway between the angles
        {{1, 0, 0}, 180, 270, 20000},  // within the inside angle
    };
    ASSERT_EQ(m_3d->SetConeOutsideVolume(-2000, DS3D_IMMEDIATE), DS_OK);
    for (const Case& c : cases) {
        ASSERT_EQ(m_3d->SetConeOrientation(c.orientation.x, c.orientation.y, c.orientation.z, DS3D_IMMEDIATE), DS_OK);
        ASSERT_EQ(m_3d->SetConeAngles(c.inside, c.outside, DS3D_IMMEDIATE), DS_OK);
        const auto [left, right] = Hear();
        EXPECT_NEAR(left, c.level, 2) << c.orientation.x << "," << c.orientation.z << " " << c.outside;
        EXPECT_NEAR(right, c.level, 2);
    }
    DWORD inside = 0, outside = 0;
    ASSERT_EQ(m_3d->GetConeAngles(&inside, &outside), DS_OK);
    EXPECT_EQ(inside, 180u);
    EXPECT_EQ(outside, 270u);
}

TEST_F(Sound3DTest, DopplerShiftsThePlaySpeed) {
    MakeSource();
    struct Case {
        float sourceVelocity, listenerVelocity, doppler;
        double ratio;
    };
    // Velocities are a tenth of the 343.3 speed of sound. An approaching source gives 1 / 0.9,
    // about 1.111, and an approaching listener gives 1.1. Half the velocity with a doubled factor
    // equals the first row.
    const Case cases[] = {
        {-34.33f, 0, 1, 343.3 / (343.3 - 34.33)},  // source approaching
        {34.33f, 0, 1, 343.3 / (343.3 + 34.33)},   // source leaving
        {0, 34.33f, 1, (343.3 + 34.33) / 343.3},   // listener approaching
        {-34.33f, 0, 0, 1.0},                      // Doppler off
        {-17.165f, 0, 2, 343.3 / (343.3 - 34.33)}, // a doubled factor
    };
    // The source lies on +z, so a negative z velocity brings it nearer, as does a positive one for
    // the listener at the origin.
    ASSERT_EQ(m_3d->SetPosition(0, 0, 1, DS3D_IMMEDIATE), DS_OK);
    for (const Case& c : cases) {
        ASSERT_EQ(m_3d->SetVelocity(0, 0, c.sourceVelocity, DS3D_DEFERRED), DS_OK);
        ASSERT_EQ(m_listener->SetVelocity(0, 0, c.listenerVelocity, DS3D_DEFERRED), DS_OK);
        ASSERT_EQ(m_listener->SetDopplerFactor(c.doppler, DS3D_DEFERRED), DS_OK);
        ASSERT_EQ(m_listener->CommitDeferredSettings(), DS_OK);
        // Rewinding makes the cursor measure this row alone. The fastest row covers about 11111
        // frames, well inside the 44100 of the buffer, so the cursor cannot wrap.
        ASSERT_EQ(m_buffer->SetCurrentPosition(0), DS_OK);
        headless::Step(10000);
        DWORD play = 0;
        ASSERT_EQ(m_buffer->GetCurrentPosition(&play, nullptr), DS_OK);
        // The cursor counts bytes, two to a frame, and stands on whole frames, hence the tolerance
        // of 1.5.
        EXPECT_NEAR(play / 2.0, 10000 * c.ratio, 1.5) << c.sourceVelocity << " " << c.listenerVelocity;
    }
}

TEST_F(Sound3DTest, SettersRefuseValuesOutOfRange) {
    MakeSource();
    // The last argument 2 is neither DS3D_IMMEDIATE nor DS3D_DEFERRED; the position itself would
    // be fine.
    EXPECT_EQ(m_3d->SetPosition(1, 0, 0, 2), DSERR_INVALIDPARAM);
    EXPECT_EQ(m_3d->SetMinDistance(0, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    EXPECT_EQ(m_3d->SetMaxDistance(-1, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    EXPECT_EQ(m_3d->SetConeAngles(10, 361, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    EXPECT_EQ(m_3d->SetConeOutsideVolume(1, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    EXPECT_EQ(m_3d->SetMode(3, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    // NaN compares false with every bound, so a check made of range comparisons alone can let it
    // pass.
    EXPECT_EQ(m_3d->SetPosition(NAN, 0, 0, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    EXPECT_EQ(m_listener->SetRolloffFactor(10.5f, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    EXPECT_EQ(m_listener->SetDopplerFactor(-1, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    EXPECT_EQ(m_listener->SetDistanceFactor(0, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    DS3DBUFFER b{};
    EXPECT_EQ(m_3d->SetAllParameters(&b, DS3D_IMMEDIATE), DSERR_INVALIDPARAM); // size 0
    DS3DLISTENER l{};
    l.dwSize = sizeof l;
    // A distance factor of 0 is refused, so this field must be set before the otherwise zero
    // structure is accepted.
    l.flDistanceFactor = 1;
    ASSERT_EQ(m_listener->SetAllParameters(&l, DS3D_DEFERRED), DS_OK);
    // Front starts at ones, so the zero read below must come from the pending settings and not
    // from the initial value.
    D3DVECTOR front{1, 1, 1}, top{};
    ASSERT_EQ(m_listener->GetOrientation(&front, &top), DS_OK);
    EXPECT_EQ(front.z, 0.0f);
    // Nothing refused changed anything.
    D3DVECTOR p{};
    ASSERT_EQ(m_3d->GetPosition(&p), DS_OK);
    EXPECT_EQ(p.x, 0.0f);
    float min = 0;
    ASSERT_EQ(m_3d->GetMinDistance(&min), DS_OK);
    EXPECT_EQ(min, DS3D_DEFAULTMINDISTANCE);
}

} // namespace
