#pragma once
// CSceneScriptProcess: the game scene's script process. Over the machine's
// own families it routes every scene command family byte (0xA7, 0xB0-0xBB,
// 0xC4-0xC8) to the handler installed for it, names the scene commands,
// gives the engine's error texts, resolves "name<n>" to a character's name,
// makes the event callbacks that objects raise script events through, and
// keeps the registry of script-made polygons, layers and GUI objects with
// the current managers that creation commands address.
//
// Where its parts are:
// - process/scene_script_process.cpp: construction, dispatch, names, errors,
//   special names, events and callbacks, Reset;
// - process/command_conventions.cpp: the stack readers and the formatting;
// - process/scene_registry.cpp: the registry and the current managers.
//
// Game thread only, except the posting members (PostEventCode, PostEvent,
// PostCallbackEvent, SendThreadEvent), which any thread may call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "commands/events/event_callbacks.h"
#include "core/memory/smart_ptr.h"
#include "script/vm/process/script_process.h"

class IGameScene;
class CGuiObject;
class CGuiObjectManager;
class CLayer;
class CLayerManager;
class CNetworkScriptSource;
class CPolygonManager;
class IDrawable;
class INamedSettingReader;
class CSceneScriptProcess;

// One scene command family. Answers nonzero when the byte was handled (every
// sub-opcode, known or not); clearing *continueFlag ends the thread's turn.
using SceneCommandHandler = std::uint32_t (*)(CSceneScriptProcess& process, std::int32_t* continueFlag);

// Registry entries borrow: the managers own their objects. An entry being
// cleared by a delete-all pass is marked and counts as absent.
struct PolygonRegistryEntry {
    CPolygonManager* manager = nullptr;
    IDrawable* object = nullptr;
    bool clearing = false;
};
struct LayerRegistryEntry {
    CLayerManager* manager = nullptr;
    CLayer* object = nullptr;
    bool clearing = false;
};
struct GuiObjectRegistryEntry {
    CGuiObjectManager* manager = nullptr; // null: the object lives on a GUI layer of its number
    CGuiObject* object = nullptr;
    bool clearing = false;
};

class CSceneScriptProcess : public CScriptProcess {
public:
    // Four formatting slots of 64 characters each.
    static constexpr std::size_t kFormatBufferSize = 256;
    static constexpr std::size_t kFormatSlotSize = 64;
    // The queue's cap on pending events.
    static constexpr std::size_t kMaxPendingEvents = CScriptEventQueue::kMaxPendingEvents;

    // The scene outlives the process. The network script source joins the
    // loader when the system context's settings and key allow it.
    explicit CSceneScriptProcess(IGameScene& scene);
    ~CSceneScriptProcess() override;

    // Virtual slots this class replaces.
    int Reset() override;
    int Update() override;
    std::uint32_t ExecuteExtendedOpcode(std::int32_t* continueFlag, std::uint8_t family) override;
    bool ResolveSpecialName(std::u16string& text, const std::u16string& name) override;
    const char16_t* GetExtendedOpcodeName(std::uint8_t family, std::uint8_t operation) override;
    const char16_t* GetErrorMessage(std::uint32_t code) override;

    // Family handlers. A byte outside the scene families is refused (false);
    // a null handler uninstalls.
    bool SetCommandFamily(std::uint8_t family, SceneCommandHandler handler);
    SceneCommandHandler GetCommandFamily(std::uint8_t family) const;

    IGameScene& Scene() const { return m_scene; }

    // Current managers. The Current* forms never answer null for polygons and
    // layers: without a current one they answer the scene's own. The GUI
    // object manager may be null (objects then go onto GUI layers).
    CPolygonManager* CurrentPolygonManager() const;
    CLayerManager* CurrentLayerManager() const;
    CGuiObjectManager* CurrentGuiObjectManager() const { return m_currentGuiObjectManager; }
    CPolygonManager* GetCurrentPolygonManagerPointer() const { return m_currentPolygonManager; }
    CLayerManager* GetCurrentLayerManagerPointer() const { return m_currentLayerManager; }
    void SetCurrentPolygonManager(CPolygonManager* manager) { m_currentPolygonManager = manager; }
    void SetCurrentLayerManager(CLayerManager* manager) { m_currentLayerManager = manager; }
    void SetCurrentGuiObjectManager(CGuiObjectManager* manager) { m_currentGuiObjectManager = manager; }

    // Events. The queue caps posting at kMaxPendingEvents: a post beyond
    // answers false and is dropped, with one line each time the queue fills.
    bool PostEventCode(std::uint64_t code, const char16_t* name, std::uint64_t parameter);
    bool PostEventCodeString(std::uint64_t code, const std::u16string& name, std::uint64_t parameter);
    bool PostEvent(const CScriptEvent& event);
    // What queue callbacks call: coalesced codes are dropped while one with
    // the same code is pending.
    bool PostCallbackEvent(const CScriptEvent& event);
    // What thread callbacks call; a number that names no thread drops it.
    void SendThreadEvent(std::uint32_t thread, const CScriptEvent& event);

    // A queue callback when toQueue is nonzero (the thread is then ignored),
    // else a thread callback. name may be null.
    smart_ptr<CEventCallback> CreateEventCallback(std::uint32_t thread, std::uint64_t code, const char16_t* name,
                                                  std::uint64_t parameter, std::uint32_t toQueue);
    // The same into a holder, releasing what it held; empty when the
    // callback could not be made.
    void MakeEventCallback(smart_ptr<IEffectCallback>& holder, std::uint32_t thread, std::uint64_t code,
                           const char16_t* name, std::uint64_t parameter, std::uint32_t toQueue);
    smart_ptr<CEventCallback> CreateQueueEventCallback(std::uint64_t code, const std::u16string& name,
                                                       std::uint64_t parameter);
    void MakeQueueEventCallback(smart_ptr<IEffectCallback>& holder, std::uint64_t code, const std::u16string& name,
                                std::uint64_t parameter);

    // Whether the thread's current code position was read before; false
    // without such a thread or without a read history.
    bool IsThreadCodePassed(std::uint32_t thread);

    // Stack readers; each pops from the current thread's stack. Integers are
    // values of type integer or references to one, floating-point values the
    // same (variable_exception 0x8EFF0211 / 0x8EFF0212 otherwise).
    void PopPoint(std::int32_t& x, std::int32_t& y);
    void PopPointRecord(ScriptPoint& point);
    // First popped: left and top; second: right and bottom.
    void PopRect(ScriptRect& rect);
    void PopBool(std::uint32_t& out);
    void PopInteger64(std::int64_t& out);
    void PopInteger(std::int32_t& out);
    template <class... Outs> void PopInteger64List(std::uint32_t count, Outs*... outs) { PopInt64s(count, outs...); }
    template <class... Outs> void PopIntegerList(std::uint32_t count, Outs*... outs) { PopInts(count, outs...); }
    // The first popped is x.
    void PopVector3(float& x, float& y, float& z);
    // Stores through three popped references, the first popped receiving x
    // (variable_exception 0x8EFF0216 for a value that takes no float).
    void StoreVector3(float x, float y, float z);

    // Formatting into the format buffer: selector bits 0-1 pick the slot,
    // the bits above the style. The text lives until its slot is used again
    // and never passes the slot's 63 characters.
    const char16_t* FormatVector3(float x, float y, float z, std::uint32_t selector);
    const char16_t* FormatRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                               std::uint32_t selector);

    // Registry. Numbers are 32-bit signed; the answers are whether it acted.
    bool RegisterPolygon(const smart_ptr<IDrawable>& polygon);
    bool RegisterLayer(const smart_ptr<CLayer>& layer);
    bool AddGuiObject(const smart_ptr<CGuiObject>& object, std::int32_t number);
    bool DeletePolygon(std::int32_t number);
    bool DeleteLayer(std::int32_t number);
    bool DeleteGuiObject(std::int32_t number);
    void ForgetPolygonsOf(CPolygonManager* manager);
    void ForgetLayersOf(CLayerManager* manager);
    void ForgetGuiObjectsOf(CGuiObjectManager* manager);
    void DeleteAllPolygons();
    void DeleteAllLayers();
    void DeleteAllGuiObjects();
    // The nested clean-up of one entry, erasing it when asked.
    void ReleasePolygonEntry(std::int32_t number, bool erase);
    void ReleaseLayerEntry(std::int32_t number, bool erase);
    // A number in use (and not being cleared) counts as taken; creation
    // commands test it first and create nothing for a taken number.
    bool IsPolygonRegistered(std::int32_t number) const;
    bool IsLayerRegistered(std::int32_t number) const;
    bool IsGuiObjectRegistered(std::int32_t number) const;
    const std::map<std::int32_t, PolygonRegistryEntry>& GetPolygonRegistry() const { return m_polygons; }
    const std::map<std::int32_t, LayerRegistryEntry>& GetLayerRegistry() const { return m_layers; }
    const std::map<std::int32_t, GuiObjectRegistryEntry>& GetGuiObjectRegistry() const { return m_guiObjects; }

    // The network script source while it is part of the loader, else null.
    CNetworkScriptSource* GetNetworkScriptSource() const { return m_networkSource.GetPointer(); }

private:
    // The network source's notification: (code, text or null, parameter).
    bool OnNetworkEvent(std::uint32_t code, const char16_t* text, std::int64_t parameter);
    // Writes the queue-full line when the queue has a notice for it.
    void ReportQueueFull();
    void ReleaseLayerShown(CLayer* layer, std::int32_t number);
    void ReleasePolygonAttached(IDrawable* polygon);

    IGameScene& m_scene;
    std::array<char16_t, kFormatBufferSize> m_formatBuffer{};
    CPolygonManager* m_currentPolygonManager = nullptr;
    CLayerManager* m_currentLayerManager = nullptr;
    CGuiObjectManager* m_currentGuiObjectManager = nullptr;
    std::map<std::int32_t, PolygonRegistryEntry> m_polygons;
    std::map<std::int32_t, LayerRegistryEntry> m_layers;
    std::map<std::int32_t, GuiObjectRegistryEntry> m_guiObjects;

    std::array<SceneCommandHandler, 256> m_families{};
    // The source borrows the readers, so they go after it.
    std::unique_ptr<INamedSettingReader> m_netSettingsReader;
    std::unique_ptr<INamedSettingReader> m_systemSettingsReader;
    std::unique_ptr<INamedSettingReader> m_userSettingsReader;
    smart_ptr<CNetworkScriptSource> m_networkSource;
    // A source whose key could not be read: in the loader only to answer why.
    smart_ptr<CNetworkScriptSource> m_keylessNetworkSource;
    std::thread::id m_gameThread;
};
