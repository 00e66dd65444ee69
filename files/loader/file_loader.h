#pragma once
// CFileLoader: the resource loader that makes sounds by file name through
// the sound device of the system context. The sound managers use it through
// ISoundLoader; as a handler of the loader chain it passes each name it
// opened on to its next handler when asked to.
//
// Results go into the caller's holder, which is emptied first; nothing
// throws except the smart_ptr_exception (1) of a context without a sound
// device.

#include <cstdint>
#include <string>

#include "core/memory/chained_handler.h"
#include "core/memory/interface_ptr.h"
#include "sound/manager/sound_loader.h"

class CFileLoader : public CFileNameHandler, public ISoundLoader {
public:
    // Records whether the context's sound device has a 3D listener; throws
    // smart_ptr_exception (1) when there is no context or no sound device.
    CFileLoader();
    ~CFileLoader() override = default;
    CFileLoader(const CFileLoader&) = delete;
    CFileLoader& operator=(const CFileLoader&) = delete;

    // An empty name or a file that does not open leaves `out` empty. A made
    // sound with `forward` nonzero sends the name down the chain.
    void CreateSound(interface_ptr<CSoundSource>& out, const std::u16string& name, std::uint32_t forward) override;
    // The same for a 3D sound; empty without a 3D listener.
    void Create3DSound(interface_ptr<CSound3DBuffer>& out, const std::u16string& name, std::uint32_t forward) override;
    std::uint32_t Is3DSoundAvailable() override { return m_sound3DAvailable; }

protected:
    // A name reaching this loader from a loader before it makes no sound: it
    // goes on down the chain.
    int HandleRequest(const std::u16string& name) override { return Forward(name); }

private:
    std::uint32_t m_sound3DAvailable = 0;
};
