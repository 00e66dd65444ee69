// The sdl sound output: SDL2 audio in the primary format, mixed in SDL's
// callback. 24-bit output is played as 32-bit, which SDL2 lacks.

#include "platform/audio/sdl/sdl_audio_output.h"

#include <SDL.h>

#include <cstring>
#include <mutex>

#include "platform/text/utf8.h"

namespace platform::audio::sdl {

namespace {

// FNV-1a over the name in two lanes, shaped as a version-5-style GUID.
GUID GuidFromName(const std::string& name) {
    // Two 64-bit FNV-1a lanes give the 128 bits a GUID needs. The second lane starts from the
    // usual offset basis with its halves swapped and adds 1 after each multiply, so the lanes
    // differ for the same name.
    std::uint64_t a = 0xCBF29CE484222325ull, b = 0x84222325CBF29CE4ull;
    for (unsigned char c : name) {
        a = (a ^ c) * 0x100000001B3ull;
        b = (b ^ c) * 0x100000001B3ull + 1;
    }
    GUID g{};
    // The upper 48 bits of the first lane fill Data1 and Data2. Data3 takes its low 12 bits under
    // a version nibble of 5, so bits 12 to 15 are dropped.
    g.Data1 = static_cast<std::uint32_t>(a >> 32);
    g.Data2 = static_cast<std::uint16_t>(a >> 16);
    g.Data3 = static_cast<std::uint16_t>((a & 0x0FFF) | 0x5000);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<std::uint8_t>(b >> (8 * i));
    // The top two bits become binary 10, the RFC variant: 0xFF turns into 0xBF.
    g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

// SDL counts subsystem starts, so each success needs one SDL_QuitSubSystem. ListOutputDevices
// makes that call itself; OpenOutput leaves it to the destructor of SdlOutput.
bool StartAudio() {
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

class SdlOutput final : public mixer::Output {
public:
    SdlOutput(mixer::Core* core, std::string name) : m_core(core), m_name(std::move(name)) {}
    ~SdlOutput() override {
        // The device has to be gone before the audio subsystem is given up.
        Close();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    // Must be called without mixer::Lock() held, because Close waits for a callback that takes the
    // same lock.
    bool Reopen(const mixer::PcmFormat& format) override {
        Close();
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(format.rate());
        want.channels = static_cast<Uint8>(format.channels());
        want.samples = 512;
        want.callback = &SdlOutput::Callback;
        want.userdata = this;
        switch (format.bits()) {
        case 8:
            want.format = AUDIO_U8;
            break;
        case 16:
            want.format = AUDIO_S16LSB;
            break;
        default:
            want.format = AUDIO_S32LSB;
            break;
        }
        SDL_AudioSpec have{};
        // The last argument allows no changes, so SDL converts if the hardware differs and the
        // callback sees exactly the format asked for.
        m_id = SDL_OpenAudioDevice(m_name.empty() ? nullptr : m_name.c_str(), 0, &want, &have, 0);
        if (m_id == 0)
            return false;
        // A newly opened device is paused, so the format and frame size can be stored without the
        // lock before the callback first reads them.
        m_format = format;
        m_frameBytes = format.channels() * (format.bits() == 8 ? 1u : format.bits() == 16 ? 2u : 4u);
        SDL_PauseAudioDevice(m_id, 0);
        return true;
    }

private:
    void Close() {
        if (m_id != 0) {
            // Returns once the callback has finished.
            SDL_CloseAudioDevice(m_id);
            m_id = 0;
        }
    }

    static void Callback(void* user, Uint8* stream, int length) {
        auto* self = static_cast<SdlOutput*>(user);
        const auto bytes = static_cast<std::size_t>(length);
        std::lock_guard lock(mixer::Lock());
        const mixer::PcmFormat& now = self->m_core->output;
        // Between a format change and the reopen, play silence.
        const bool same = now.rate() == self->m_format.rate() && now.channels() == self->m_format.channels() &&
                          now.bits() == self->m_format.bits();
        if (!same) {
            // Unsigned 8-bit samples rest at 0x80, the wider signed ones at 0.
            std::memset(stream, self->m_format.bits() == 8 ? 0x80 : 0, bytes);
            return;
        }
        // The frame size is the one SDL plays: 2048 bytes of 16-bit stereo are 512 frames.
        const std::uint32_t frames = static_cast<std::uint32_t>(bytes / self->m_frameBytes);
        if (now.bits() != 24) {
            self->m_core->Mix(frames, stream);
            return;
        }
        self->m_wide.resize(static_cast<std::size_t>(frames) * now.blockAlign());
        self->m_core->Mix(frames, self->m_wide.data());
        const std::size_t samples = static_cast<std::size_t>(frames) * now.channels();
        for (std::size_t i = 0; i < samples; ++i) {
            // The three little-endian bytes go into the upper part of the 32-bit sample: 56 34 12
            // becomes 00 56 34 12, which keeps the sign and the loudness.
            stream[4 * i] = 0;
            std::memcpy(stream + 4 * i + 1, self->m_wide.data() + 3 * i, 3);
        }
    }

    // A plain pointer, since the core owns this output through its pull member and must outlive
    // it.
    mixer::Core* m_core;
    std::string m_name;
    SDL_AudioDeviceID m_id = 0;
    mixer::PcmFormat m_format;
    std::uint32_t m_frameBytes = 4;
    std::vector<std::uint8_t> m_wide;
};

} // namespace

std::vector<headless::OutputDevice> ListOutputDevices() {
    std::vector<headless::OutputDevice> devices;
    if (!StartAudio())
        return devices;
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (!name)
            continue;
        devices.push_back({GuidFromName(name), platform::text::Utf8ToUtf16(name)});
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return devices;
}

std::unique_ptr<mixer::Output> OpenOutput(mixer::Core* core, const std::u16string& name) {
    if (!StartAudio())
        return nullptr;
    // From here the object owns the subsystem start, so a failed Reopen gives it back when the
    // object is destroyed.
    auto output = std::make_unique<SdlOutput>(core, platform::text::Utf16ToUtf8(name));
    mixer::PcmFormat format;
    {
        // The lock covers only the copy; holding it across Reopen could deadlock with the
        // callback.
        std::lock_guard lock(mixer::Lock());
        format = core->output;
    }
    if (!output->Reopen(format))
        return nullptr;
    return output;
}

} // namespace platform::audio::sdl
