#pragma once
// CSceneStatusServices: the game scene's store, save, load and reset
// operations over the serializer's two status stores and the status-file
// manager, and its screen capture. The scene keeps the operation names and
// forwards to these. Everything runs on the game thread, except the
// terminate callback, which the window thread runs after the game thread
// has stopped.
//
// Errors: LoadStatusFile throws CException 0x8F000182, ReloadGlobalStatus
// IException 0x8F000181 with the file's validity code second (or the code of
// what its data threw), and LoadGlobalStatus CException 0x8F000183 when the
// start script does not start; all with empty messages. Everything else
// answers 1 or 0.
//
// The user settings file is never written over when it could not be read:
// the start of play, a reload and every store move such a file aside (name +
// ".damaged") first, and say which file and why (core/debug/problem_report).
// Saves and stores that fail say so too.

#include <cstdint>
#include <string>

#include "core/memory/smart_ptr.h"
#include "platform/types.h"

class CDeferredCall;
class CImage;
class IGameSceneHost;

// Bits of LoadGlobalStatus's flags.
namespace GlobalStatusFlags {
enum : std::uint32_t {
    ResetFileHistory = 0x01,
    ResetScriptHistory = 0x02,
    ResetCharacter = 0x04,
    ResetGlobalVariable = 0x08,
    SkipUserSettingsFile = 0x10,
};
}

class CSceneStatusServices {
public:
    // Status-file record bits of the user settings file: the three
    // protection bits and bits 19 to 21.
    static constexpr std::uint32_t kUserSettingsAttribute = 0x003F0000u;
    static constexpr std::uint64_t kEventGlobalStatusStored = 274;
    static constexpr std::uint64_t kEventLocalStatusRestored = 275;

    explicit CSceneStatusServices(IGameSceneHost& host) : m_host(host) {}
    CSceneStatusServices(const CSceneStatusServices&) = delete;
    CSceneStatusServices& operator=(const CSceneStatusServices&) = delete;

    int StoreLocalStatus();
    // 1 written, 0 failed.
    int StoreGlobalStatus();
    int IsLocalStatusStored();
    int ExpireLocalStatus();
    int LoadStatusFile(const std::u16string& name);
    int SaveStatusFile(const std::u16string& name, const std::u16string& title);
    int ReserveResetStatus(std::uint32_t restore);
    int ReloadGlobalStatus();
    int LoadGlobalStatus(std::uint32_t flags);
    void ResetScene(std::uint32_t fromRestore);
    // The writer's result; 0 for a refused name, an empty rectangle or a
    // target size the image library cannot make.
    int WriteCaptureScreen(const std::u16string& name, CImage* image, const RECT* rect, std::int32_t width,
                           std::int32_t height);

    // A call of StoreGlobalStatus, the main window handler's terminate
    // callback.
    smart_ptr<CDeferredCall> MakeTerminateCallback();

private:
    // Moves the user settings file aside with a report of problem and of
    // what happens next; false (reported too) when it cannot be moved.
    bool KeepGlobalFileAside(const std::u16string& problem, const char16_t* next);
    // True when the user settings file is missing or valid, or was moved
    // aside because it is not.
    bool KeepUnreadableGlobalFileAside(const char16_t* next);

    static std::uint32_t RunReservedReset(CSceneStatusServices* services, std::uint32_t restore);
    static std::uint32_t RunStoreGlobalStatus(CSceneStatusServices* services);

    IGameSceneHost& m_host;
    // The save the local snapshot was last loaded from, while it holds that
    // file's data: a restore that cannot read it names the file.
    std::u16string m_loadedName;
    smart_ptr<unsigned char> m_loadedData;
};
