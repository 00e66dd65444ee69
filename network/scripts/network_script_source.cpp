// CNetworkScriptSource: settings, the server list, the server search, script
// fetches and the loader's operations.
#include "network/scripts/network_script_source.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/errors/exception.h"
#include "core/random/random.h"
#include "core/settings/named_setting_reader.h"
#include "core/text/wide_string.h"
#include "files/file/disk_file.h"
#include "files/file/path_helpers.h"
#include "network/http/http_client.h"
#include "network/scripts/net_script_codes.h"

namespace {

using namespace net_script_code;

constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kShareRead = 1;
constexpr std::uint32_t kOpenExisting = 3;
// A public key block is a few kilobytes; anything far larger is no key.
constexpr std::uint64_t kMaxKeyFileSize = 1u << 20;

// A request is known to the client by the address of a member or map key, so the target must stay
// in place while the request is out. Keys of a std::map do so until their entry is erased.
template <class T> std::uint64_t RequestId(const T& target) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&target));
}

OptionalText NonEmpty(std::u16string text) {
    if (text.empty())
        return std::nullopt;
    return OptionalText(std::move(text));
}

// The pointer belongs to the optional and lasts only as long as that text is neither changed nor
// destroyed.
const char16_t* TextOrNull(const OptionalText& text) {
    return text ? text->c_str() : nullptr;
}

// Failures after which a new RequestFile call may ask again. Any other negative state stays with
// the name and is returned as it is.
bool IsRetryable(std::int32_t state) {
    return state == kScriptNoData || state == kScriptNotSuccessful || state == kServerInternalError ||
           state == kServiceUnavailable;
}

// The codes of a connection or transfer that failed, as opposed to a reply.
bool IsNetworkFailure(std::int32_t code) {
    // Relies on the codes being consecutive: kTimedOut, 0x8F000535, lies between 0x8F000531 and
    // 0x8F000539, while kServerProcessingError, 0x8F00052E, lies below.
    return code >= kConnectFailed && code <= kHostNotFound;
}

// A list reply's status as the source's final code: a status the table does
// not name (a redirect, say) means the list was not to be had there.
std::int32_t ListStatusCode(std::uint32_t status) {
    const std::int32_t code = HttpStatusToResultCode(status);
    return code == kLoadFailed ? kListUnreadable : code;
}

bool IsSearching(std::int32_t result) {
    return result == kListPending || result == kSearchPending;
}

// Only lowers the counter on leaving; EnterCallback has already raised it. It must therefore be
// created right after a successful EnterCallback and nowhere else.
class CallbackScope {
public:
    explicit CallbackScope(std::atomic<std::int32_t>& running) : m_running(running) {}
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
    ~CallbackScope() { --m_running; }

private:
    std::atomic<std::int32_t>& m_running;
};

} // namespace

// Status stays kDisabled until the settings have been read, and a missing settings reader ends the
// setup with kConfigUnreadable.
CNetworkScriptSource::CNetworkScriptSource(const NetworkScriptServices& services) : m_services(services) {
    m_listServer.status = kDisabled;
    m_listServer.protocol.clear();
    m_listServer.method.clear();
    if (m_services.netScriptSettings == nullptr) {
        m_listServer.status = kConfigUnreadable;
        return;
    }
    ReadSettings(*m_services.netScriptSettings);
}

// Shuts down in steps: bar new requests, cancel those that are out, wait for callbacks already
// running, then drop the data. The callbacks are bound to this object, so none may still run when
// its members go.
CNetworkScriptSource::~CNetworkScriptSource() {
    std::vector<std::uint64_t> ids;
    {
        // Requests are queued under this same lock after a look at m_closing, so the ids gathered
        // here are complete. The lock must be free again before the waits below, because running
        // callbacks need it to finish.
        CScopedLock guard(m_lock);
        m_closing = true;
        for (const auto& [name, state] : m_pending)
            if (state >= 0)
                ids.push_back(RequestId(name));
        // A search still under way has a request of its own out.
        if (IsSearching(m_listServer.status)) {
            ids.push_back(RequestId(m_listServer.status));
            ids.push_back(RequestId(m_current));
        }
    }
    if (m_services.client != nullptr) {
        for (const std::uint64_t id : ids)
            m_services.client->CancelRequest(id);
        // A worker may hold a callback it took before the cancelling, even
        // one that has not reached this source yet.
        m_services.client->WaitForCallbacks();
    }
    while (m_callbacksRunning.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CScopedLock guard(m_lock);
    m_pending.clear();
    m_fetched.clear();
    m_notify.Reset();
}

void CNetworkScriptSource::ReadSettings(INamedSettingReader& settings) {
    auto text = [&settings](const char16_t* name) {
        std::u16string value;
        settings.GetSettingText(name, value);
        return value;
    };
    // Extension and key string are read ahead of the key check, so they are set even when the
    // setup stops there.
    m_fileExtension = text(u"FileExtension");
    m_netKeyString = text(u"NetKeyString");

    const std::u16string keyFile = text(u"SignKeyFile");
    if (!keyFile.empty()) {
        CDiskFile file(keyFile.c_str(), kGenericRead, kShareRead, kOpenExisting);
        std::uint64_t size = 0;
        // The size limit also guarantees that the size fits the 32-bit count passed to Read. A
        // short read counts as no key.
        if (file.IsOpen() && file.GetSize64(&size) && size > 0 && size <= kMaxKeyFileSize) {
            std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
            std::uint32_t done = 0;
            if (file.Read(bytes.data(), static_cast<std::uint32_t>(size), &done) && done == size)
                LoadKeyText(bytes.data(), size);
        }
    }
    // Whatever went wrong with the key, be it no setting, no file, a bad size or unusable content,
    // ends here. The status then never becomes kNotPrepared, so no search can start and no script
    // is fetched without a key to check it.
    if (m_keyBlock.IsEmpty()) {
        m_listServer.status = kPublicKeyUnreadable;
        return;
    }

    m_listServer.protocol = text(u"Protocol");
    m_listServer.port = static_cast<std::uint32_t>(ParseInt64Decimal(text(u"PortNum").c_str()));
    m_listServer.host = NonEmpty(text(u"HostName"));
    m_listServer.userName = NonEmpty(text(u"UserName"));
    if (m_listServer.userName) {
        m_listServer.password = NonEmpty(text(u"Password"));
        // A user name alone could not answer a challenge.
        if (!m_listServer.password)
            m_listServer.userName.reset();
    }
    m_listServer.userAgent = text(u"UserAgent");
    m_listServer.method = text(u"RequestMethod");
    m_listServer.infoPath = NonEmpty(text(u"FilePath"));
    m_listServer.infoQuery = NonEmpty(text(u"QueryString"));
    m_allowBasic = ParseInt32Decimal(text(u"AllowBasicAuth").c_str()) != 0;

    // Set once the server's fields are filled, because GetStatus starts the request from this
    // state. With IsCheckOnRun the search begins during construction, and m_setupResult becomes 1
    // whatever comes of it.
    m_listServer.status = kNotPrepared;
    if (ParseInt32Decimal(text(u"IsCheckOnRun").c_str()) != 0)
        GetStatus();
    m_setupResult = 1;
}

std::uint32_t CNetworkScriptSource::IsEnabled() {
    return m_setupResult;
}

std::uint32_t CNetworkScriptSource::Accepts(const std::u16string& name) {
    const char16_t* extension = GetExtension(name.c_str());
    if (extension == nullptr)
        return 0;
    return EqualsNoCaseAscii(m_fileExtension, extension) ? 1 : 0;
}

// Reads the state without starting anything, unlike GetStatus.
std::int32_t CNetworkScriptSource::GetResult() {
    return m_listServer.status;
}

// Gives 0 for a fetched script and the stored code for a failed one. kNotReady covers both a fetch
// still under way and a name that was never requested.
std::int32_t CNetworkScriptSource::GetLoadState(const std::u16string& name) {
    CScopedLock guard(m_lock);
    if (m_fetched.count(name) != 0)
        return 0;
    const auto it = m_pending.find(name);
    if (it != m_pending.end() && it->second < 0)
        return it->second;
    return kNotReady;
}

// Starts the search on first use. The exchange succeeds for one caller only, so two threads cannot
// both queue the list request; in any other state, a failure included, the current code is
// returned and nothing is started.
std::int32_t CNetworkScriptSource::GetStatus() {
    std::int32_t expected = kNotPrepared;
    // The in-progress code is in place before anything is queued, so that a
    // reply on a worker is never overwritten here.
    if (m_listServer.status.compare_exchange_strong(expected, kListPending))
        RequestServerList();
    return m_listServer.status;
}

void CNetworkScriptSource::RequestServerList() {
    CScopedLock guard(m_lock);
    if (m_closing)
        return;
    if (!m_listServer.host || m_services.client == nullptr) {
        Fail(kListRequestFailed);
        return;
    }
    SetClientTarget(m_listServer);
    const std::u16string path = Expand(u"serverlist.xml", m_listServer.infoPath.value_or(u""));
    OptionalText query;
    if (m_listServer.infoQuery)
        query = Expand(u"serverlist.xml", *m_listServer.infoQuery);
    // The list request is identified by the status field's address and the later information
    // requests by that of m_current, which lets the destructor cancel either.
    const std::uint32_t queued = m_services.client->AddRequest(
        RequestId(m_listServer.status), path.c_str(), m_listServer.method.c_str(), TextOrNull(query),
        MakeCallback(&CNetworkScriptSource::OnServerListStatus), MakeCallback(&CNetworkScriptSource::OnServerList));
    if (queued == 0)
        Fail(kListRequestFailed);
}

// A status of 200 leaves the outcome to OnServerList. Any other status ends the search here,
// provided that it is still waiting for the list.
std::int32_t CNetworkScriptSource::OnServerListStatus(std::uint64_t, std::uint32_t status, std::int64_t,
                                                      smart_ptr<char>*) {
    if (!EnterCallback())
        return -1;
    CallbackScope scope(m_callbacksRunning);
    if (status == 200)
        return 0;
    CScopedLock guard(m_lock);
    if (m_listServer.status == kListPending)
        Fail(ListStatusCode(status));
    return -1;
}

std::int32_t CNetworkScriptSource::OnServerList(std::uint64_t, std::uint32_t status, smart_ptr<unsigned char>* body) {
    if (!EnterCallback())
        return -1;
    CallbackScope scope(m_callbacksRunning);
    const bool hasBody = body != nullptr && !body->IsEmpty();
    ScriptServerList servers;
    // The list is read into a local before the lock is taken, so other callers are not held up
    // meanwhile. A missing body is passed as null with size 0.
    std::int32_t outcome =
        ReadServerList(status, hasBody ? body->GetPointer() : nullptr,
                       hasBody ? static_cast<std::size_t>(body->GetCount()) : 0, m_listServer.userAgent, servers);
    // A body that stopped coming says why, not that it was unreadable.
    if (status != 200 && IsNetworkFailure(HttpStatusToResultCode(status)))
        outcome = HttpStatusToResultCode(status);
    if (m_services.listReadHook != nullptr)
        m_services.listReadHook(m_services.listReadHookContext);
    CScopedLock guard(m_lock);
    // The state may have moved on while the list was being read; a late result is then dropped.
    if (m_listServer.status != kListPending)
        return 1;
    if (outcome != 0) {
        Fail(outcome);
        return 1;
    }
    // Shuffled first, so that servers of equal priority share the load.
    if (m_services.random != nullptr)
        for (std::size_t i = 1; i < servers.size(); ++i) {
            // Position i swaps with a random one from 0 to i, itself included: for i = 2 the bound
            // is 3 and j is 0, 1 or 2. The remainder keeps j in range whatever the generator
            // returns.
            const auto bound = static_cast<std::uint32_t>(i + 1);
            const std::size_t j = m_services.random->NextBelow32(bound) % bound;
            std::swap(servers[i], servers[j]);
        }
    // Highest priority first. The sort has to be stable, or the shuffled order among equals would
    // not be kept.
    std::stable_sort(servers.begin(), servers.end(),
                     [](const smart_ptr<ScriptServerInfo>& a, const smart_ptr<ScriptServerInfo>& b) {
                         return a->priority > b->priority;
                     });
    m_servers = std::move(servers);
    m_searchStart = 0;
    m_current.position = 0;
    // SelectServer may queue a request at once, and the information callbacks ignore replies in
    // any state but this one, so the state changes first.
    m_listServer.status = kSearchPending;
    if (const std::int32_t r = SelectServer(false); r < 0)
        Fail(r);
    return 1;
}

// Asks the next usable server for its information. Without advance the current position is tried
// first, with it the one after. Returns 0 once a request is queued and kNoServerFound when none is
// left. The caller holds m_lock and passes a negative result to Fail.
std::int32_t CNetworkScriptSource::SelectServer(bool advance) {
    const std::size_t count = m_servers.size();
    // A closing source asks no more servers and reports nothing.
    if (m_closing)
        return 0;
    if (count == 0)
        return kNoServerFound;
    std::size_t position = m_current.position;
    for (;;) {
        if (advance) {
            // Wraps round and stops on reaching the start again: with three servers and a start of
            // 0, going on from position 2 gives 3 % 3 = 0, and the search is over.
            position = (position + 1) % count;
            if (position == m_searchStart)
                return kNoServerFound;
        }
        advance = true;
        ScriptServerInfo& server = *m_servers[position];
        const std::int32_t status = server.status;
        if (status == kServerRequestFailed || status == kServerUnreadable || status == kServerDisabled)
            continue;
        // The position is stored before the request goes out, since the callbacks find the server
        // through it.
        m_current.Reset(position, server.userAgent);
        if (RequestServerInfo(server) != 0)
            return 0;
        // The request could not be queued. The mark keeps this server from being tried again, and
        // the loop goes on to the next one.
        server.status = kServerRequestFailed;
    }
}

// Returns 0 when nothing was queued, also for a server without host or information path;
// SelectServer then marks the server as failed.
std::uint32_t CNetworkScriptSource::RequestServerInfo(ScriptServerInfo& server) {
    // A request queued now would outlive the source.
    if (m_closing || m_services.client == nullptr || !server.host || !server.infoPath)
        return 0;
    SetClientTarget(server);
    const std::u16string path = Expand(u"serverinfo.xml", *server.infoPath);
    OptionalText query;
    if (server.infoQuery)
        query = Expand(u"serverinfo.xml", *server.infoQuery);
    return m_services.client->AddRequest(RequestId(m_current), path.c_str(), server.method.c_str(), TextOrNull(query),
                                         MakeCallback(&CNetworkScriptSource::OnServerInfoStatus),
                                         MakeCallback(&CNetworkScriptSource::OnServerInfo));
}

std::int32_t CNetworkScriptSource::OnServerInfoStatus(std::uint64_t, std::uint32_t status, std::int64_t,
                                                      smart_ptr<char>*) {
    if (!EnterCallback())
        return -1;
    CallbackScope scope(m_callbacksRunning);
    if (status == 200)
        return 0;
    CScopedLock guard(m_lock);
    // A reply that comes after the search has ended, or for a position outside the list, changes
    // nothing.
    if (m_listServer.status != kSearchPending || m_current.position >= m_servers.size())
        return -1;
    // The failure is kept with this server, and the search moves on. Only when no server is left
    // does the whole source fail.
    m_servers[m_current.position]->status = HttpStatusToResultCode(status);
    if (const std::int32_t r = SelectServer(true); r < 0)
        Fail(r);
    return -1;
}

std::int32_t CNetworkScriptSource::OnServerInfo(std::uint64_t, std::uint32_t status, smart_ptr<unsigned char>* body) {
    if (!EnterCallback())
        return -1;
    CallbackScope scope(m_callbacksRunning);
    CScopedLock guard(m_lock);
    if (m_listServer.status != kSearchPending || m_current.position >= m_servers.size())
        return 1;
    const bool hasBody = body != nullptr && !body->IsEmpty();
    ScriptServerInfo& server = *m_servers[m_current.position];
    // m_current goes along because RequestFile later takes the script path, query and method from
    // it.
    const std::int32_t serverStatus =
        ReadServerInfo(status, hasBody ? body->GetPointer() : nullptr,
                       hasBody ? static_cast<std::size_t>(body->GetCount()) : 0, m_current);
    server.status = serverStatus;
    if (serverStatus != 0) {
        if (const std::int32_t r = SelectServer(true); r < 0)
            Fail(r);
        return 1;
    }
    // The state must be 0 before the event is set, because a RequestFile call woken by it reads
    // the state at once.
    m_listServer.status = 0;
    m_doneEvent.Set();
    Notify(kNetEventReady, TextOrNull(server.host), 0);
    return 1;
}

// Returns 0 when the script is already there, 1 while its fetch is under way and a negative code
// on failure. It does not start the search itself: in state kNotPrepared it returns that code.
std::int32_t CNetworkScriptSource::RequestFile(const std::u16string& name) {
    std::int32_t result = m_listServer.status;
    if (result != 0) {
        if (IsSearching(result)) {
            // Waits without holding m_lock, which the callbacks need to finish the search. When
            // the limit passes first, the pending code is returned.
            m_doneEvent.Wait(m_waitLimit);
            result = m_listServer.status;
        }
        if (result != 0)
            return result;
    }
    CScopedLock guard(m_lock);
    if (m_fetched.count(name) != 0)
        return 0;
    auto it = m_pending.find(name);
    if (it == m_pending.end()) {
        // 1 marks a fetch under way. A second call for the same name finds it and returns 1
        // without queuing another request.
        it = m_pending.emplace(name, 1).first;
    } else if (IsRetryable(it->second)) {
        it->second = 1;
    } else {
        return it->second;
    }
    std::uint32_t queued = 0;
    if (!m_closing && m_services.client != nullptr && m_current.scriptPath) {
        const std::u16string path = Expand(name, *m_current.scriptPath);
        OptionalText query;
        if (m_current.scriptQuery)
            query = Expand(name, *m_current.scriptQuery);
        // Host, port, agent and credentials stay as the information request
        // of the chosen server left them.
        m_services.client->SetAllowBasic(m_allowBasic);
        // The id is the address of the key inside the map, not of the caller's name, so that
        // FindPending can match the reply to its entry.
        queued = m_services.client->AddRequest(RequestId(it->first), path.c_str(), m_current.method.c_str(),
                                               TextOrNull(query), MakeCallback(&CNetworkScriptSource::OnScriptStatus),
                                               MakeCallback(&CNetworkScriptSource::OnScriptReceived));
    }
    if (queued == 0) {
        it->second = kScriptRequestFailed;
        Notify(kNetEventScriptFailed, it->first.c_str(), kScriptRequestFailed);
    }
    return it->second;
}

std::int32_t CNetworkScriptSource::OnScriptStatus(std::uint64_t id, std::uint32_t status, std::int64_t,
                                                  smart_ptr<char>*) {
    if (!EnterCallback())
        return -1;
    CallbackScope scope(m_callbacksRunning);
    if (status == 200)
        return 0;
    CScopedLock guard(m_lock);
    const auto it = FindPending(id);
    // Only a fetch still marked as under way takes the status, so a result already recorded is not
    // overwritten.
    if (it != m_pending.end() && it->second == 1) {
        it->second = HttpStatusToResultCode(status);
        Notify(kNetEventScriptFailed, it->first.c_str(), it->second);
    }
    m_fileEvent.Set();
    return -1;
}

std::int32_t CNetworkScriptSource::OnScriptReceived(std::uint64_t id, std::uint32_t status,
                                                    smart_ptr<unsigned char>* body) {
    if (!EnterCallback())
        return -1;
    CallbackScope scope(m_callbacksRunning);
    CScopedLock guard(m_lock);
    const auto it = FindPending(id);
    if (it == m_pending.end() || it->second != 1)
        return 1;
    // Stands unless both the check and the stripping of the signature succeed, so a cut or missing
    // body ends as kLoadFailed too.
    std::int32_t code = kLoadFailed;
    smart_ptr<unsigned char> buffer;
    // A receive failure or a cut body has no whole script to verify.
    if (status == 200 && body != nullptr && !body->IsEmpty() && body->GetCount() > 0) {
        const auto size = static_cast<std::size_t>(body->GetCount());
        buffer.Allocate(body->GetCount());
        std::memcpy(buffer.GetPointer(), body->GetPointer(), size);
        try {
            // The check comes before the stripping, since it needs the signature still in the
            // buffer. Both work on a copy and leave the client's body alone.
            code = VerifySignature(buffer.GetPointer(), size);
            if (code == 0)
                code = StripSignature(buffer);
        } catch (const IException&) {
            code = kLoadFailed;
        }
    }
    if (code == 0) {
        // The name is copied because erasing the entry destroys the key that it refers to, and the
        // notification still needs it.
        const std::u16string name = it->first;
        m_fetched[name] = buffer;
        m_pending.erase(it);
        Notify(kNetEventScriptReceived, name.c_str(), 0);
    } else {
        it->second = code;
        Notify(kNetEventScriptFailed, it->first.c_str(), code);
    }
    m_fileEvent.Set();
    return 1;
}

// Blocks until the script is there, has failed or the limit has passed. The limit applies to the
// server search and again to the fetch, so a call can take up to about twice as long.
std::int32_t CNetworkScriptSource::LoadFile(const std::u16string& name, smart_ptr<unsigned char>& buffer) {
    const std::int32_t r = RequestFile(name);
    buffer.Release();
    if (r < 0)
        return r;
    if (r > 0) {
        // The deadline is fixed once, so being woken for other scripts does not lengthen the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_waitLimit.load());
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The fetch stays pending: a late reply still lands.
            if (left.count() <= 0 || !m_fileEvent.Wait(static_cast<std::uint32_t>(left.count())))
                return kTimedOut;
            // The event is shared by all scripts, so a wake may concern another name and the entry
            // has to be looked up anew. A missing entry means that the fetch is over, a negative
            // one that it failed, and 1 that the wait goes on.
            CScopedLock guard(m_lock);
            const auto it = m_pending.find(name);
            if (it == m_pending.end())
                break;
            if (it->second < 0)
                return it->second;
        }
    }
    CScopedLock guard(m_lock);
    m_fileEvent.Reset();
    const auto it = m_fetched.find(name);
    if (it == m_fetched.end())
        return kLoadFailed;
    buffer = it->second;
    return 0;
}

// Returns 0 when a fetched script was dropped and 1 when there was none. A later RequestFile then
// fetches it afresh, while pending or failed entries are left alone.
std::uint32_t CNetworkScriptSource::Release(const std::u16string& name) {
    CScopedLock guard(m_lock);
    return m_fetched.erase(name) != 0 ? 0 : 1;
}

void CNetworkScriptSource::SetNotificationCallback(const CCallback& callback) {
    CScopedLock guard(m_lock);
    m_notify = callback;
}

// Copies each entry, so that the caller's list does not change when a callback updates a server's
// status.
ScriptServerList CNetworkScriptSource::GetServers() {
    CScopedLock guard(m_lock);
    ScriptServerList copy;
    for (const auto& server : m_servers)
        copy.push_back(smart_ptr<ScriptServerInfo>(new ScriptServerInfo(*server)));
    return copy;
}

CurrentScriptServer CNetworkScriptSource::GetCurrentServer() {
    CScopedLock guard(m_lock);
    return m_current;
}

// Ends the search with a failure. Callers hold m_lock, and Notify takes it again, so the lock has
// to allow repeated entry by the same thread.
void CNetworkScriptSource::Fail(std::int32_t code) {
    // The code is in place before the event wakes the game thread.
    m_listServer.status = code;
    m_doneEvent.Set();
    const char16_t* message = m_services.errorMessage != nullptr ? m_services.errorMessage(code) : nullptr;
    Notify(kNetEventFailed, message, code);
}

// The callback runs with m_lock held, so SetNotificationCallback on another thread cannot replace
// it during the call. A slow handler holds up everything that needs the lock.
void CNetworkScriptSource::Notify(std::uint32_t code, const char16_t* text, std::int64_t parameter) {
    CScopedLock guard(m_lock);
    if (!m_notify.IsBound())
        return;
    m_notify(std::uint32_t{code}, text, std::int64_t{parameter});
}

// The client keeps one target for the requests that follow, so this must precede AddRequest.
// Credentials are cleared explicitly, or those of the previous server would go to this one. The
// caller has checked that the client is not null.
bool CNetworkScriptSource::SetClientTarget(const ScriptServerInfo& server) {
    CHttpClient& client = *m_services.client;
    client.SetPort(server.port);
    client.SetHost(TextOrNull(server.host));
    client.SetUserAgent(server.userAgent.c_str());
    if (server.userName && server.password)
        client.SetCredentials(server.userName->c_str(), server.password->c_str());
    else
        client.SetCredentials(nullptr, nullptr);
    client.SetAllowBasic(m_allowBasic);
    return true;
}

// Compares addresses only and never follows the id, so an id without an entry simply gives end().
// The caller holds m_lock, also while it uses the iterator.
std::map<std::u16string, std::int32_t>::iterator CNetworkScriptSource::FindPending(std::uint64_t id) {
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
        if (RequestId(it->first) == id)
            return it;
    return m_pending.end();
}

std::u16string CNetworkScriptSource::Expand(const std::u16string& fileName, const std::u16string& pattern) {
    std::u16string out;
    ExpandRequestTemplate(out, fileName, m_netKeyString, pattern, m_services.userSettings, m_services.systemSettings);
    return out;
}

// The callback holds a plain pointer to this source and does not keep it alive, which is why the
// destructor waits for callbacks.
template <class Method> smart_ptr<CCallback> CNetworkScriptSource::MakeCallback(Method method) {
    smart_ptr<CCallback> callback(new CCallback);
    callback->Bind(this, method);
    return callback;
}

bool CNetworkScriptSource::EnterCallback() {
    // Counted before m_closing is read. In the other order the destructor could set the flag and
    // find a count of 0 between the two steps, and the callback would go on in a destroyed object.
    ++m_callbacksRunning;
    if (m_closing) {
        --m_callbacksRunning;
        return false;
    }
    return true;
}
