#pragma once
// IGameScene: the game scene as its script process, event monitor and
// command families reach it: its members and the status operations and
// user-settings appliers the commands run. The game scene implements it;
// declaring it here keeps the commands below the start-up library.
//
// Each member accessor throws smart_ptr_exception (1) when its member is
// empty (the default text image: interface_ptr_exception (1)). Results and
// errors of the status operations are the scene's status services'.

#include <cstdint>
#include <string>

#include "core/memory/smart_ptr.h"
#include "platform/types.h"

class CCharacterTable;
class CCursor;
class CEventMonitor;
class CFocusManager;
class CImage;
class CLayerManager;
class CPolygonManager;
class CSceneScriptProcess;
class CScriptProcess;
class CTextImage;
class CTextWindow;
class CTimerScheduler;

class IGameScene {
public:
    virtual ~IGameScene() = default;

    // Status operations.
    virtual int StoreLocalStatus() = 0;
    virtual int StoreGlobalStatus() = 0;
    virtual int IsLocalStatusStored() = 0;
    virtual int ExpireLocalStatus() = 0;
    virtual int LoadStatusFile(const std::u16string& name) = 0;
    virtual int SaveStatusFile(const std::u16string& name, const std::u16string& title) = 0;
    virtual int ReserveResetStatus(std::uint32_t restore) = 0;
    virtual int WriteCaptureScreen(const std::u16string& name, CImage* image, const RECT* rect, std::int32_t width,
                                   std::int32_t height) = 0;

    // The user-settings appliers; each answers 1.
    virtual int UpdateTextSettings() = 0;
    virtual int UpdateSoundSettings() = 0;
    virtual int UpdateInputSettings() = 0;

    // Members.
    virtual CScriptProcess* GetScriptProcess() const = 0;
    virtual CEventMonitor* GetEventMonitor() const = 0;
    // The same process as the scene's own class; null before the scene's
    // initialisation.
    virtual CSceneScriptProcess* GetSceneScriptProcess() const = 0;
    virtual CTextWindow* GetTextWindow() const = 0;
    // The holder the text-window command replaces.
    virtual smart_ptr<CTextWindow>& GetTextWindowHolder() = 0;
    virtual CCharacterTable* GetCharacterTable() const = 0;
    virtual CCursor* GetCursor() const = 0;
    virtual CFocusManager* GetFocusManager() const = 0;
    virtual CTimerScheduler* GetTimerScheduler() const = 0;
    virtual CLayerManager* GetLayerManager() const = 0;
    virtual CPolygonManager* GetPolygonManager() const = 0;
    virtual CTextImage* GetDefaultTextImage() const = 0;
};
