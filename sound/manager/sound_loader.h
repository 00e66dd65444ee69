#pragma once
// ISoundLoader: the part of the file loader that the sound managers use to
// create sounds by file name. The resource loader implements it; tests put
// one over the headless device.

#include <cstdint>
#include <string>

#include "core/memory/interface_ptr.h"
#include "sound/buffer/sound_3d_buffer.h"
#include "sound/source/sound_source.h"

class ISoundLoader {
public:
    virtual ~ISoundLoader() = default;
    // A new plain sound in `out`, or `out` empty when the name is empty or
    // the sound cannot be made. A nonzero record flag passes the name on to
    // whoever records the files used.
    virtual void CreateSound(interface_ptr<CSoundSource>& out, const std::u16string& name, std::uint32_t record) = 0;
    // The same for a sound placed in 3D space.
    virtual void Create3DSound(interface_ptr<CSound3DBuffer>& out, const std::u16string& name,
                               std::uint32_t record) = 0;
    // Nonzero when the device had a 3D listener when the loader was built.
    virtual std::uint32_t Is3DSoundAvailable() = 0;
};
