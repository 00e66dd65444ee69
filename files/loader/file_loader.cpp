// CFileLoader: sounds by file name through the context's sound device.

#include "files/loader/file_loader.h"

#include "app/hub/system_context.h"
#include "core/errors/exception.h"
#include "sound/buffer/sound_3d_buffer.h"
#include "sound/buffer/sound_buffer.h"
#include "sound/device/sound_device.h"

namespace {

// A missing context counts as an empty member.
CSoundDevice& ContextSoundDevice() {
    CSystemContext* context = GetSystemContext();
    if (context == nullptr)
        throw smart_ptr_exception(1);
    return *context->m_soundDevice.Deref();
}

} // namespace

CFileLoader::CFileLoader() {
    m_sound3DAvailable = ContextSoundDevice().Get3DListener() != nullptr ? 1 : 0;
}

void CFileLoader::CreateSound(interface_ptr<CSoundSource>& out, const std::u16string& name, std::uint32_t forward) {
    out.Release();
    if (name.empty())
        return;
    CSoundBuffer* sound = ContextSoundDevice().CreateSound(name.c_str());
    if (sound == nullptr)
        return;
    // The holder owns the sound before the chain runs, so a throwing handler
    // cannot leak it.
    out.Attach(sound);
    if (forward != 0)
        Forward(name);
}

void CFileLoader::Create3DSound(interface_ptr<CSound3DBuffer>& out, const std::u16string& name, std::uint32_t forward) {
    out.Release();
    if (name.empty())
        return;
    CSound3DBuffer* sound = ContextSoundDevice().Create3DSound(name.c_str());
    if (sound == nullptr)
        return;
    out.Attach(sound);
    if (forward != 0)
        Forward(name);
}
