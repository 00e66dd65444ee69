// The scene script process: construction with the network script source,
// family dispatch, command names, error texts, special names, events and
// their callbacks, Reset.

#include "commands/process/scene_script_process.h"

#include <new>
#include <utility>

#include "app/errors/system_error.h"
#include "app/hub/system_context.h"
#include "app/settings/setting_ini.h"
#include "app/settings/setting_set.h"
#include "app/settings/user_settings.h"
#include "commands/events/script_event_code.h"
#include "commands/opcodes/scene_families.h"
#include "commands/opcodes/scene_opcode_table.h"
#include "core/debug/problem_report.h"
#include "core/memory/callback.h"
#include "core/random/mersenne_twister.h"
#include "core/text/format.h"
#include "network/scripts/net_script_codes.h"
#include "network/scripts/network_script_source.h"
#include "platform/time/time.h"
#include "state/character/character_table.h"
#include "state/history/read_history.h"
#include "state/scene/game_scene_interface.h"

namespace {

const char16_t* NetworkErrorMessage(std::int32_t code) {
    return GetSystemErrorMessage(code);
}

// "name" followed by decimal digits and nothing else.
bool ParseCharacterName(const std::u16string& name, std::int32_t& number) {
    // A bare "name" fails the length test, so at least one digit is needed. "name007" gives 7;
    // "name3x" and "name-3" are refused. On a false return number keeps its old value.
    constexpr std::u16string_view kPrefix = u"name";
    if (name.size() <= kPrefix.size() || std::u16string_view(name).substr(0, kPrefix.size()) != kPrefix)
        return false;
    // Sixty-four bits leave room for the one step that passes the limit: for "name2147483648"
    // value goes from 214748364 to 2147483648. After that no digit is added, though later
    // characters are still checked, and the test after the loop refuses the number.
    std::int64_t value = 0;
    for (std::size_t i = kPrefix.size(); i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c < u'0' || c > u'9')
            return false;
        // Longer numbers name no character; keep the value in range.
        if (value <= 0x7FFFFFFF)
            value = value * 10 + (c - u'0');
    }
    if (value > 0x7FFFFFFF)
        return false;
    number = static_cast<std::int32_t>(value);
    return true;
}

} // namespace

// Must run on the game thread, since ReportQueueFull later compares callers with the constructing
// thread's id. The early returns below leave a process without network scripts: both source
// holders stay empty, or only the keyless one is filled.
CSceneScriptProcess::CSceneScriptProcess(IGameScene& scene) : m_scene(scene), m_gameThread(std::this_thread::get_id()) {
    // Each run's random numbers differ.
    if (IRandom* source = GetRandom().GetSource())
        source->Seed(platform::time::GetTickCount());

    // Network scripts join the loader only when their settings and key were
    // read; otherwise the source goes and the other sources serve alone.
    CSystemContext* context = GetSystemContext();
    if (context == nullptr || context->m_systemSettings.IsEmpty())
        return;
    smart_ptr<CSettingSet> netSettings = CreateNetScriptSettings(*context->m_systemSettings);
    if (netSettings.IsEmpty())
        return;
    // The readers are members, not locals, because services carries only raw pointers to them and
    // the source borrows them beyond this constructor.
    m_netSettingsReader = std::make_unique<CSettingSetNamedReader>(netSettings);
    m_systemSettingsReader = std::make_unique<CSettingSetNamedReader>(context->m_systemSettings);
    if (!context->m_userSettings.IsEmpty())
        m_userSettingsReader = std::make_unique<CUserSettingsNamedReader>(*context->m_userSettings);
    NetworkScriptServices services;
    services.client = context->m_httpClient.GetPointer();
    services.random = context->m_randomDevice.GetPointer();
    services.netScriptSettings = m_netSettingsReader.get();
    services.systemSettings = m_systemSettingsReader.get();
    services.userSettings = m_userSettingsReader.get();
    services.errorMessage = &NetworkErrorMessage;
    smart_ptr<CNetworkScriptSource> source(new CNetworkScriptSource(services));
    // There are three ways on: an enabled source gets its notification and joins the loader; one
    // whose key cannot be read is kept to explain itself; with any other result the local pointer
    // goes out of scope and the loader never learns of the source.
    if (source->IsEnabled() == 0) {
        if (source->GetResult() != net_script_code::kPublicKeyUnreadable)
            return;
        // Without its key the source fetches nothing, but it stays behind the
        // other sources, so that loading a network script names this cause
        // rather than a missing file.
        std::u16string keyFile;
        m_netSettingsReader->GetSettingText(u"SignKeyFile", keyFile);
        // An empty setting leaves no path to show, so the setting's own name takes its place. The
        // unsigned cast prints a negative code as its eight hex digits.
        ReportProblem((keyFile.empty() ? std::u16string(u"SignKeyFile") : ProblemPath(keyFile)) + u": " +
                      GetSystemErrorMessage(net_script_code::kPublicKeyUnreadable) +
                      Format(u" code[0x%08lx]", static_cast<std::uint32_t>(net_script_code::kPublicKeyUnreadable)));
        GetLibrary().GetLoader().AddSource(smart_ptr<IScriptSource>(source));
        m_keylessNetworkSource = std::move(source);
        return;
    }
    // Bound before AddSource, so a load that reaches the source through the loader finds its
    // notifications already connected.
    CCallback notify;
    notify.Bind(this, &CSceneScriptProcess::OnNetworkEvent);
    source->SetNotificationCallback(notify);
    GetLibrary().GetLoader().AddSource(smart_ptr<IScriptSource>(source));
    m_networkSource = std::move(source);
}

CSceneScriptProcess::~CSceneScriptProcess() {
    m_guiObjects.clear();
    m_layers.clear();
    m_polygons.clear();
    // Its callbacks post into this process and it borrows the setting
    // readers: it goes, with its requests, while both are whole.
    if (!m_networkSource.IsEmpty()) {
        // The callback is cut first so that the source posts nothing more into this process; then
        // the source leaves the loader, and the member goes last because its reference keeps the
        // source alive during RemoveSource.
        m_networkSource->SetNotificationCallback(CCallback());
        GetLibrary().GetLoader().RemoveSource(m_networkSource.GetPointer());
        m_networkSource.Release();
    }
    if (!m_keylessNetworkSource.IsEmpty()) {
        GetLibrary().GetLoader().RemoveSource(m_keylessNetworkSource.GetPointer());
        m_keylessNetworkSource.Release();
    }
}

// The parameter keeps its bits: -1 is posted as 0xFFFFFFFFFFFFFFFF. False tells the source that
// the event was not queued.
bool CSceneScriptProcess::OnNetworkEvent(std::uint32_t code, const char16_t* text, std::int64_t parameter) {
    return PostEventCode(code, text, static_cast<std::uint64_t>(parameter));
}

// Forgets the managers and the registry before the base class resets. The entries only borrow, so
// clearing them deletes no object. Family handlers and network sources are not touched here.
int CSceneScriptProcess::Reset() {
    m_currentPolygonManager = nullptr;
    m_currentLayerManager = nullptr;
    m_currentGuiObjectManager = nullptr;
    m_guiObjects.clear();
    m_layers.clear();
    m_polygons.clear();
    return CScriptProcess::Reset();
}

int CSceneScriptProcess::Update() {
    // Posts from other threads, and from the machine's own families, which
    // reach the queue without this class.
    ReportQueueFull();
    const int result = CScriptProcess::Update();
    ReportQueueFull();
    return result;
}

// Refusing other bytes keeps their table entries null, so ExecuteExtendedOpcode answers 0 for them
// without a family test of its own. The table has 256 entries, so no byte can index past it.
bool CSceneScriptProcess::SetCommandFamily(std::uint8_t family, SceneCommandHandler handler) {
    if (!IsSceneCommandFamily(family))
        return false;
    m_families[family] = handler;
    return true;
}

SceneCommandHandler CSceneScriptProcess::GetCommandFamily(std::uint8_t family) const {
    return m_families[family];
}

std::uint32_t CSceneScriptProcess::ExecuteExtendedOpcode(std::int32_t* continueFlag, std::uint8_t family) {
    const SceneCommandHandler handler = m_families[family];
    if (handler == nullptr)
        return 0;
    return handler(*this, continueFlag);
}

// Names come from the opcode table, not from the installed handlers, so a scene family without a
// handler can still have its commands named.
const char16_t* CSceneScriptProcess::GetExtendedOpcodeName(std::uint8_t family, std::uint8_t operation) {
    if (!IsSceneCommandFamily(family))
        return nullptr;
    return FindSceneOpcodeName(family, operation);
}

const char16_t* CSceneScriptProcess::GetErrorMessage(std::uint32_t code) {
    // The machine's own text wins; only codes it has no text for reach the system texts. The cast
    // there keeps the bits, so 0x8EFF0211 is looked up as a negative number.
    if (const char16_t* text = CScriptProcess::GetErrorMessage(code))
        return text;
    return GetSystemErrorMessage(static_cast<std::int32_t>(code));
}

// "name12" asks the character table for number 12. The answer goes into a local first, so text is
// unchanged whenever the result is false.
bool CSceneScriptProcess::ResolveSpecialName(std::u16string& text, const std::u16string& name) {
    std::int32_t number = 0;
    if (!ParseCharacterName(name, number))
        return false;
    CCharacterTable* table = m_scene.GetCharacterTable();
    std::u16string found;
    if (table->GetName(number, found) == 0)
        return false;
    text = std::move(found);
    return true;
}

bool CSceneScriptProcess::IsThreadCodePassed(std::uint32_t thread) {
    CScriptThread* found = GetThreadTable().FindThread(static_cast<std::int32_t>(thread));
    // The context holder is tested before GetContext is called. The history is then asked with
    // both the script name and the instruction pointer, since the same offset can occur in several
    // scripts.
    if (found == nullptr || GetReadHistory().IsEmpty() || found->GetContextHolder().IsEmpty())
        return false;
    const register_script& context = found->GetContext();
    return GetReadHistory()->IsPassed(context.GetScriptName(), context.GetInstructionPointer()) != 0;
}

// The thread test stands first so that a call from another thread never takes the notice, which
// would lose the line.
void CSceneScriptProcess::ReportQueueFull() {
    // Lines are written on the game thread; a post from another thread
    // leaves its notice in the queue for the next update.
    if (std::this_thread::get_id() != m_gameThread || !GetEventQueue().TakeFullNotice())
        return;
    TracePrintf(1, u"PostEventCode", u"The event queue holds %d events; later events are dropped.",
                static_cast<std::int32_t>(kMaxPendingEvents));
}

bool CSceneScriptProcess::PostEventCode(std::uint64_t code, const char16_t* name, std::uint64_t parameter) {
    const bool posted = CScriptProcess::PostEventCode(code, name, parameter);
    if (!posted)
        ReportQueueFull();
    return posted;
}

bool CSceneScriptProcess::PostEventCodeString(std::uint64_t code, const std::u16string& name, std::uint64_t parameter) {
    const bool posted = CScriptProcess::PostEventCodeString(code, name, parameter);
    if (!posted)
        ReportQueueFull();
    return posted;
}

bool CSceneScriptProcess::PostEvent(const CScriptEvent& event) {
    const bool posted = CScriptProcess::PostEvent(event);
    if (!posted)
        ReportQueueFull();
    return posted;
}

// False covers both a coalesced event and a refused post, so the caller cannot tell which it was.
// Going through PostEvent keeps the queue-full report working for callbacks too.
bool CSceneScriptProcess::PostCallbackEvent(const CScriptEvent& event) {
    if (IsCoalescedEventCode(event.code) && GetEventQueue().FindPendingEvent(event.code, nullptr, nullptr))
        return false;
    return PostEvent(event);
}

void CSceneScriptProcess::SendThreadEvent(std::uint32_t thread, const CScriptEvent& event) {
    SetEvent(static_cast<std::int32_t>(thread), event);
}

smart_ptr<CEventCallback> CSceneScriptProcess::CreateEventCallback(std::uint32_t thread, std::uint64_t code,
                                                                   const char16_t* name, std::uint64_t parameter,
                                                                   std::uint32_t toQueue) {
    std::u16string text = name != nullptr ? name : u"";
    if (toQueue != 0)
        return smart_ptr<CEventCallback>(new CQueueEventCallback(this, code, std::move(text), parameter));
    return smart_ptr<CEventCallback>(new CThreadEventCallback(this, thread, code, std::move(text), parameter));
}

void CSceneScriptProcess::MakeEventCallback(smart_ptr<IEffectCallback>& holder, std::uint32_t thread,
                                            std::uint64_t code, const char16_t* name, std::uint64_t parameter,
                                            std::uint32_t toQueue) {
    // Released first, so the old callback goes even when the new one cannot be made. name is read
    // only after this and must not point into text that the old callback owns.
    holder.Release();
    // Memory can run out while copying the text or while making the callback; the caller then sees
    // an empty holder instead of an exception.
    try {
        holder = CreateEventCallback(thread, code, name, parameter, toQueue);
    } catch (const std::bad_alloc&) {
        holder.Release();
    }
}

smart_ptr<CEventCallback> CSceneScriptProcess::CreateQueueEventCallback(std::uint64_t code, const std::u16string& name,
                                                                        std::uint64_t parameter) {
    return smart_ptr<CEventCallback>(new CQueueEventCallback(this, code, name, parameter));
}

void CSceneScriptProcess::MakeQueueEventCallback(smart_ptr<IEffectCallback>& holder, std::uint64_t code,
                                                 const std::u16string& name, std::uint64_t parameter) {
    // As in MakeEventCallback, name is read after the release, so it must not refer to the old
    // callback's own string.
    holder.Release();
    try {
        holder = CreateQueueEventCallback(code, name, parameter);
    } catch (const std::bad_alloc&) {
        holder.Release();
    }
}
