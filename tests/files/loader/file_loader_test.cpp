// The file loader: sounds by name through the context's sound device, the 3D
// flag, and names sent down the chain into the file history.

#include <gtest/gtest.h>

#include "core/errors/exception.h"
#include "files/loader/file_loader.h"
#include "sound/buffer/sound_3d_buffer.h"
#include "sound/buffer/sound_buffer.h"
#include "state/history/read_history.h"
#include "tests/files/loader/loader_test_support.h"

namespace {

using loadertest::LoaderContextTest;

// The code of the smart_ptr_exception the call throws, or -1.
template <class F> std::int64_t SmartPtrCode(F call) {
    try {
        call();
    } catch (const smart_ptr_exception& e) {
        return e.GetCode();
    }
    return -1;
}

class FileLoaderTest : public LoaderContextTest {
protected:
    void TearDown() override {
        m_loader.Release();
        LoaderContextTest::TearDown();
    }
    void MakeLoader(bool listener) {
        AddSoundDevice(listener);
        m_loader.Reset(new CFileLoader);
    }

    smart_ptr<CFileLoader> m_loader;
};

TEST_F(FileLoaderTest, NeedsASoundDevice) {
    EXPECT_EQ(SmartPtrCode([] { CFileLoader loader; }), 1);
    m_context.reset();
    EXPECT_EQ(SmartPtrCode([] { CFileLoader loader; }), 1);
}

TEST_F(FileLoaderTest, EmptyNameNeverReachesTheDevice) {
    MakeLoader(true);
    // Take the device away: only a call that reaches it can notice.
    smart_ptr<CSoundDevice> device = m_context->m_soundDevice;
    m_context->m_soundDevice.Release();
    interface_ptr<CSoundSource> plain;
    interface_ptr<CSound3DBuffer> placed;
    EXPECT_NO_THROW(m_loader->CreateSound(plain, u"", 1));
    EXPECT_NO_THROW(m_loader->Create3DSound(placed, u"", 1));
    EXPECT_TRUE(plain.IsEmpty());
    EXPECT_TRUE(placed.IsEmpty());
    EXPECT_EQ(SmartPtrCode([&] { m_loader->CreateSound(plain, u"any.wav", 0); }), 1);
    EXPECT_EQ(SmartPtrCode([&] { m_loader->Create3DSound(placed, u"any.wav", 0); }), 1);
    m_context->m_soundDevice = device;
}

TEST_F(FileLoaderTest, MakesPlainAnd3DSoundsWithAListener) {
    MakeLoader(true);
    EXPECT_EQ(m_loader->Is3DSoundAvailable(), 1u);
    const std::u16string wave = loadertest::WriteWave("tone.wav");
    interface_ptr<CSoundSource> plain;
    m_loader->CreateSound(plain, wave, 0);
    ASSERT_FALSE(plain.IsEmpty());
    EXPECT_EQ(plain->GetRefCount(), 1); // the holder's reference only
    EXPECT_GT(plain->GetLength(), 0u);
    interface_ptr<CSound3DBuffer> placed;
    m_loader->Create3DSound(placed, wave, 0);
    EXPECT_FALSE(placed.IsEmpty());

    // A file that does not open empties a holder that held a sound.
    m_loader->CreateSound(plain, loadertest::LoaderPath("missing.wav"), 1);
    EXPECT_TRUE(plain.IsEmpty());
    m_loader->Create3DSound(placed, loadertest::LoaderPath("missing.wav"), 1);
    EXPECT_TRUE(placed.IsEmpty());
}

TEST_F(FileLoaderTest, NoListenerGivesNo3DSound) {
    MakeLoader(false);
    EXPECT_EQ(m_loader->Is3DSoundAvailable(), 0u);
    const std::u16string wave = loadertest::WriteWave("tone.wav");
    interface_ptr<CSound3DBuffer> placed;
    m_loader->Create3DSound(placed, wave, 1);
    EXPECT_TRUE(placed.IsEmpty());
    interface_ptr<CSoundSource> plain;
    m_loader->CreateSound(plain, wave, 1);
    EXPECT_FALSE(plain.IsEmpty());
}

TEST_F(FileLoaderTest, ForwardsMadeSoundsIntoTheFileHistory) {
    MakeLoader(true);
    const std::u16string wave = loadertest::WriteWave("tone.wav");
    const std::u16string other = loadertest::WriteWave("other.wav");
    const std::u16string missing = loadertest::LoaderPath("missing.wav");

    // Without a next handler the flag changes nothing.
    interface_ptr<CSoundSource> plain;
    m_loader->CreateSound(plain, wave, 1);
    EXPECT_FALSE(plain.IsEmpty());

    smart_ptr<CFileHistory> history(new CFileHistory);
    m_loader->SetNext(history);
    m_loader->CreateSound(plain, wave, 1);
    EXPECT_FALSE(plain.IsEmpty());
    EXPECT_EQ(history->Contains(wave), 1);
    m_loader->CreateSound(plain, other, 0); // made, but not to be recorded
    EXPECT_FALSE(plain.IsEmpty());
    EXPECT_EQ(history->Contains(other), 0);
    m_loader->CreateSound(plain, missing, 1); // nothing made, nothing recorded
    EXPECT_EQ(history->Contains(missing), 0);
    interface_ptr<CSound3DBuffer> placed;
    m_loader->Create3DSound(placed, other, 1);
    EXPECT_FALSE(placed.IsEmpty());
    EXPECT_EQ(history->Contains(other), 1);

    // A file loader further down the chain passes names on.
    smart_ptr<CFileLoader> second(new CFileLoader);
    smart_ptr<CFileHistory> below(new CFileHistory);
    second->SetNext(below);
    m_loader->SetNext(second);
    m_loader->CreateSound(plain, wave, 1);
    EXPECT_EQ(below->Contains(wave), 1);

    m_loader->ClearNext();
    m_loader->CreateSound(plain, other, 1);
    EXPECT_FALSE(plain.IsEmpty());
    EXPECT_EQ(below->Contains(other), 0);
}

TEST_F(FileLoaderTest, ServesTheSoundManagers) {
    MakeLoader(true);
    // The managers hold the loader through their own interface; it stays
    // alive as long as either holder does.
    smart_ptr<ISoundLoader> shared(m_loader);
    m_loader.Release();
    interface_ptr<CSoundSource> plain;
    shared->CreateSound(plain, loadertest::WriteWave("tone.wav"), 0);
    EXPECT_FALSE(plain.IsEmpty());
    EXPECT_EQ(shared->Is3DSoundAvailable(), 1u);
}

} // namespace
