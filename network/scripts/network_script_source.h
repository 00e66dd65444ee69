#pragma once
// CNetworkScriptSource: the script source that fetches signed compiled
// scripts from script servers over HTTP. It reads its settings once, fetches
// the server list from the configured server, asks the listed servers for
// their information document in order of priority until one is usable, and
// then requests each script from that server, verifying its signature before
// the loader may take it. Replies arrive on the HTTP client's workers.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "core/memory/callback.h"
#include "core/memory/smart_ptr.h"
#include "core/threads/lock.h"
#include "network/scripts/script_server.h"
#include "script/vm/file/script_source.h"

class CHttpClient;
class INamedSettingReader;
class IRandom;

// What the source uses of the system around it; the start-up code fills it
// from the system context. Everything is borrowed and must outlive the source.
struct NetworkScriptServices {
    CHttpClient* client = nullptr;                    // the process's HTTP client
    IRandom* random = nullptr;                        // the global random device
    INamedSettingReader* netScriptSettings = nullptr; // null: no network-script set was read
    INamedSettingReader* systemSettings = nullptr;    // Title, Version
    INamedSettingReader* userSettings = nullptr;      // RunCount, RunTimeSum
    // The message of a result code, for event 539; null gives no text.
    const char16_t* (*errorMessage)(std::int32_t code) = nullptr;
    // Test hook: called on the worker once a server list reply was read,
    // before the source takes its lock to use it.
    void (*listReadHook)(void* context) = nullptr;
    void* listReadHookContext = nullptr;
};

class CNetworkScriptSource : public CSignedScriptSource {
public:
    explicit CNetworkScriptSource(const NetworkScriptServices& services);
    CNetworkScriptSource(const CNetworkScriptSource&) = delete;
    CNetworkScriptSource& operator=(const CNetworkScriptSource&) = delete;
    ~CNetworkScriptSource() override;

    std::uint32_t IsEnabled() override;
    std::uint32_t Accepts(const std::u16string& name) override;
    std::int32_t GetResult() override;
    std::int32_t GetLoadState(const std::u16string& name) override;
    std::int32_t GetStatus() override;
    std::int32_t RequestFile(const std::u16string& name) override;
    std::int32_t LoadFile(const std::u16string& name, smart_ptr<unsigned char>& buffer) override;
    std::uint32_t Release(const std::u16string& name) override;

    // Called as (u32 event code, const char16_t* text or null, i64 parameter),
    // from the game thread or an HTTP worker.
    void SetNotificationCallback(const CCallback& callback);
    // The longest a game-thread call waits for a reply; 60 s by default.
    void SetWaitLimit(std::uint32_t milliseconds) { m_waitLimit = milliseconds; }

    // Snapshots for the start-up report and the tests.
    ScriptServerList GetServers();
    CurrentScriptServer GetCurrentServer();

private:
    void ReadSettings(INamedSettingReader& settings);
    void RequestServerList();
    std::int32_t SelectServer(bool advance);
    std::uint32_t RequestServerInfo(ScriptServerInfo& server);
    // Final failure: the code, the done event, event 539.
    void Fail(std::int32_t code);
    void Notify(std::uint32_t code, const char16_t* text, std::int64_t parameter);
    bool SetClientTarget(const ScriptServerInfo& server);
    std::map<std::u16string, std::int32_t>::iterator FindPending(std::uint64_t id);
    std::u16string Expand(const std::u16string& fileName, const std::u16string& pattern);

    std::int32_t OnServerListStatus(std::uint64_t id, std::uint32_t status, std::int64_t length, smart_ptr<char>* head);
    std::int32_t OnServerList(std::uint64_t id, std::uint32_t status, smart_ptr<unsigned char>* body);
    std::int32_t OnServerInfoStatus(std::uint64_t id, std::uint32_t status, std::int64_t length, smart_ptr<char>* head);
    std::int32_t OnServerInfo(std::uint64_t id, std::uint32_t status, smart_ptr<unsigned char>* body);
    std::int32_t OnScriptStatus(std::uint64_t id, std::uint32_t status, std::int64_t length, smart_ptr<char>* head);
    std::int32_t OnScriptReceived(std::uint64_t id, std::uint32_t status, smart_ptr<unsigned char>* body);

    template <class Method> smart_ptr<CCallback> MakeCallback(Method method);
    // Callbacks count themselves in and out so that the destructor can wait
    // for the ones already running.
    bool EnterCallback();

    CCallback m_notify;
    std::uint32_t m_setupResult = 0;
    std::u16string m_fileExtension;
    std::u16string m_netKeyString;
    ScriptServerList m_servers;
    ScriptServerInfo m_listServer; // its status word is the result code
    CurrentScriptServer m_current;
    CEvent m_doneEvent{true};
    CEvent m_fileEvent{false};
    // Guards the maps, the server list, the current server, the callback and
    // the HTTP client's shared target from its setting to the queueing.
    CCriticalSection m_lock;
    std::map<std::u16string, smart_ptr<unsigned char>> m_fetched;
    std::map<std::u16string, std::int32_t> m_pending;

    NetworkScriptServices m_services;
    bool m_allowBasic = false;
    std::size_t m_searchStart = 0;
    std::atomic<std::uint32_t> m_waitLimit{60000};
    // Set under m_lock; every request is queued under m_lock after a look at
    // it, so the destructor's list of requests to cancel is complete.
    std::atomic<bool> m_closing{false};
    std::atomic<std::int32_t> m_callbacksRunning{0};
};
