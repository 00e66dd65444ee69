#pragma once
// The status services' surroundings: a host over a real script process with
// its global variables, serializer, status-file manager in a temporary save
// folder, mount table, histories, backlog, timer scheduler, cursor and text
// window (over a hub with the frame timer and the caching loader). The event
// monitor and the character table are recording doubles; the drawing
// managers are rebuilt as a fresh layer manager (the polygon manager needs a
// graphics device and stays null).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/hub/interface_hub.h"
#include "core/time/clock.h"
#include "core/time/frame_rate.h"
#include "files/archive/archive.h"
#include "files/loader/caching_loader.h"
#include "files/mount/archive_mount_table.h"
#include "gui/cursor/mouse_cursor.h"
#include "gui/textwindow/text_window.h"
#include "scene/layers/layer_manager.h"
#include "script/vm/process/script_process.h"
#include "script/vm/script_stack.h"
#include "script/vm/value_pool.h"
#include "state/backlog/log_manager.h"
#include "state/history/read_history.h"
#include "state/scene/deferred_call.h"
#include "state/scene/event_monitor_hooks.h"
#include "state/scene/scene_host.h"
#include "state/scene/status_services.h"
#include "state/serializer/serializer.h"
#include "state/status/status_file_manager.h"
#include "tests/files/temp_dir.h"

namespace scenetest {

// One u32 of state through the archive.
class CValueObject : public ISerializable {
public:
    int Save(IArchive& archive) override {
        archive.Serialize(value);
        return 1;
    }
    int Load(IArchive& archive) override {
        archive.Serialize(value);
        return 1;
    }
    std::uint32_t value = 0;
};

// Stands in for the event monitor: a member of the local store that records
// its hooks.
class CRecordingMonitor : public CValueObject, public IEventMonitorHooks {
public:
    std::uint32_t ResetInput() override {
        calls.push_back("stop");
        return 1;
    }
    std::uint32_t RaiseStatusRestored() override {
        calls.push_back("275");
        return 1;
    }
    std::uint32_t StoreGlobalStatus() override {
        calls.push_back(services != nullptr && services->StoreGlobalStatus() == 1 ? "store" : "store-failed");
        calls.push_back("274");
        return 1;
    }
    std::uint16_t GetExecuteStatus() const override { return 1; }

    CSceneStatusServices* services = nullptr;
    std::vector<std::string> calls;
};

// Stands in for the character table.
class CRecordingCharacters : public CValueObject {
public:
    int clears = 0;
};

class CSceneTestHost : public IGameSceneHost {
public:
    CSceneTestHost() : m_cursor(60, nullptr) {
        m_hub.m_timer.Reset(new CFrameStopwatch());
        m_hub.m_loader.Reset(new CCachingLoader());
        m_log = smart_ptr<CLogManager>(new CLogManager());
        m_window = std::make_unique<CTextWindow>(smart_ptr<ILogManager>(m_log), 0);
        m_process = smart_ptr<CScriptProcess>(new CScriptProcess());
        m_monitor = smart_ptr<CRecordingMonitor>(new CRecordingMonitor());
        m_characters = smart_ptr<CRecordingCharacters>(new CRecordingCharacters());
        m_fileHistory = smart_ptr<CFileHistory>(new CFileHistory());
        m_scriptHistory = smart_ptr<CScriptHistory>(new CScriptHistory());
        m_baseThreads = m_process->GetThreadTable().GetThreadCount();
        m_files.SetGameIdentity(u"scene-test");
        m_files.SetFolder(m_dir.Engine() + u"/");

        // The stores' order as the application and the scene register them.
        CStatusStore& global = m_serializer.GetGlobalStore();
        global.Register(smart_ptr<ISerializable>(m_fileHistory));
        global.Register(smart_ptr<ISerializable>(m_scriptHistory));
        global.Register(GetCharacterTableSerializable());
        global.Register(smart_ptr<ISerializable>(*m_process->GetGlobalVariablesHolder()));
        CStatusStore& local = m_serializer.GetLocalStore();
        local.Register(smart_ptr<ISerializable>(m_process));
        local.Register(smart_ptr<ISerializable>(m_monitor));
        local.Register(smart_ptr<ISerializable>(m_log));
    }

    CScriptProcess& GetScriptProcess() override { return *m_process; }
    CScriptStack& GetGlobalVariables() override { return **m_process->GetGlobalVariablesHolder(); }
    CPolygonManager* GetPolygonManager() override { return nullptr; }
    CLayerManager* GetLayerManager() override { return m_layers.get(); }
    smart_ptr<ISerializable> GetCharacterTableSerializable() override { return smart_ptr<ISerializable>(m_characters); }
    void ClearCharacterTable() override {
        ++m_characters->clears;
        m_characters->value = 0;
    }
    ICursor& GetCursor() override { return m_cursor; }
    CTextWindow& GetTextWindow() override { return *m_window; }
    CTimerScheduler& GetTimerScheduler() override { return m_scheduler; }
    smart_ptr<CDeferredCall>& GetPendingCall() override { return m_pending; }
    IEventMonitorHooks* GetEventMonitorHooks() override { return m_withMonitor ? m_monitor.GetPointer() : nullptr; }
    void RebuildDrawingManagers(std::uint32_t frameRate) override {
        m_rebuildRates.push_back(frameRate);
        m_layers.reset();
        m_layers = std::make_unique<CLayerManager>(frameRate);
    }
    int UpdateTextSettings() override {
        m_calls.push_back("text");
        return 1;
    }
    int UpdateSoundSettings() override {
        m_calls.push_back("sound");
        return 1;
    }
    int UpdateInputSettings() override {
        m_calls.push_back("input");
        return 1;
    }
    CSerializer& GetSerializer() override { return m_serializer; }
    CStatusFileManager& GetStatusFileManager() override { return m_files; }
    CArchiveMountTable* GetArchiveMountTable() override { return &m_mounts; }
    CFileHistory* GetFileHistory() override { return m_fileHistory.GetPointer(); }
    CScriptHistory* GetScriptHistory() override { return m_scriptHistory.GetPointer(); }
    ILogManager* GetLogManager() override { return m_log.GetPointer(); }
    std::u16string GetUserSettingFile() override { return u"global.dat"; }
    std::u16string GetTitle() override { return u"Scene test"; }
    std::u16string GetBeginScriptFile() override { return u"main.spt"; }
    std::uint32_t GetDrawFps() override { return 30; }

    // Runs and releases the pending call, as the scene's update does.
    std::uint32_t RunPendingCall() {
        smart_ptr<CDeferredCall> call = m_pending;
        m_pending.Release();
        return call.IsEmpty() ? 0xFFFFFFFFu : call->Invoke();
    }
    // Script threads beyond those of a new process.
    std::size_t ThreadCount() { return m_process->GetThreadTable().GetThreadCount() - m_baseThreads; }

    files_test::TempDir m_dir;
    CInterfaceHub m_hub;
    smart_ptr<CLogManager> m_log;
    std::unique_ptr<CTextWindow> m_window;
    smart_ptr<CScriptProcess> m_process;
    smart_ptr<CRecordingMonitor> m_monitor;
    smart_ptr<CRecordingCharacters> m_characters;
    smart_ptr<CFileHistory> m_fileHistory;
    smart_ptr<CScriptHistory> m_scriptHistory;
    CSerializer m_serializer;
    CStatusFileManager m_files;
    CArchiveMountTable m_mounts;
    CTimerScheduler m_scheduler;
    CCursor m_cursor;
    smart_ptr<CDeferredCall> m_pending;
    std::unique_ptr<CLayerManager> m_layers;
    std::vector<std::uint32_t> m_rebuildRates;
    std::vector<std::string> m_calls;
    bool m_withMonitor = true;
    std::size_t m_baseThreads = 0;
};

} // namespace scenetest
