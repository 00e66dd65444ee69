#pragma once
// IGameSceneHost: what the game scene hands over to its status services,
// settings appliers and callbacks: its members, the services of the
// application they reach, the settings they read, and the operations the
// scene forwards. The scene owns everything; the services only borrow.

#include <cstdint>
#include <string>

#include "core/memory/smart_ptr.h"

class CArchiveMountTable;
class CCharacterTable;
class CDeferredCall;
class CFileHistory;
class CLayerManager;
class CPolygonManager;
class CScriptHistory;
class CScriptProcess;
class CScriptStack;
class CSerializer;
class CStatusFileManager;
class CTextWindow;
class CTimerScheduler;
class ICursor;
class IEventMonitorHooks;
class ILogManager;
class ISerializable;

class IGameSceneHost {
public:
    virtual ~IGameSceneHost() = default;

    // Scene members.
    virtual CScriptProcess& GetScriptProcess() = 0;
    virtual CScriptStack& GetGlobalVariables() = 0;
    virtual CPolygonManager* GetPolygonManager() = 0;
    virtual CLayerManager* GetLayerManager() = 0;
    // The character table as the global status store holds it.
    virtual smart_ptr<ISerializable> GetCharacterTableSerializable() = 0;
    // CCharacterTable::Clear on the scene's table.
    virtual void ClearCharacterTable() = 0;
    virtual ICursor& GetCursor() = 0;
    virtual CTextWindow& GetTextWindow() = 0;
    virtual CTimerScheduler& GetTimerScheduler() = 0;
    // The pending one-shot call; the scene's update runs and releases it.
    virtual smart_ptr<CDeferredCall>& GetPendingCall() = 0;
    // Null while the scene has no event monitor.
    virtual IEventMonitorHooks* GetEventMonitorHooks() = 0;

    // Releases the layer and polygon managers and builds new ones as the
    // scene's initialisation does (a CLayerManager, then a CPolygonManager
    // with the application's mouse, given the new layer manager), and points
    // the script process at them.
    virtual void RebuildDrawingManagers(std::uint32_t frameRate) = 0;

    // The user-settings appliers; each answers 1.
    virtual int UpdateTextSettings() = 0;
    virtual int UpdateSoundSettings() = 0;
    virtual int UpdateInputSettings() = 0;

    // Services of the application.
    virtual CSerializer& GetSerializer() = 0;
    virtual CStatusFileManager& GetStatusFileManager() = 0;
    virtual CArchiveMountTable* GetArchiveMountTable() = 0;
    virtual CFileHistory* GetFileHistory() = 0;
    virtual CScriptHistory* GetScriptHistory() = 0;
    virtual ILogManager* GetLogManager() = 0;

    // Settings: system information UserSettingFile, Title and
    // BeginScriptFile, initialisation DrawFPS.
    virtual std::u16string GetUserSettingFile() = 0;
    virtual std::u16string GetTitle() = 0;
    virtual std::u16string GetBeginScriptFile() = 0;
    virtual std::uint32_t GetDrawFps() = 0;
};
