// The scene object registry: what the scripts made, by number, so that a
// deletion also forgets what hung below the object, and the current
// managers that creation commands address.

#include <vector>

#include "commands/process/scene_script_process.h"
#include "gui/manager/gui_object_manager.h"
#include "scene/drawables/gui_object.h"
#include "scene/layers/gui_layer.h"
#include "scene/layers/layer.h"
#include "scene/layers/layer_manager.h"
#include "scene/polygons/layer_surface_polygon.h"
#include "scene/polygons/polygon_base.h"
#include "scene/polygons/polygon_manager.h"
#include "state/scene/game_scene_interface.h"

namespace {

// Keeps three maps, for polygons, layers and GUI objects, from a script's number to the object and
// the manager that holds it. Creation commands add entries under the current manager, and deletion
// first follows what hangs below the object, from polygon to layers to GUI objects, and then tells
// the manager to drop it. Entries hold plain pointers, so they must be released while the object
// still lives. A clearing mark hides an entry while a whole map is being emptied, which stops the
// deletion methods from re-entering it.
template <class T> T* QueryPart(IDrawable* object, std::uint32_t id) {
    void* part = nullptr;
    if (object == nullptr || FAILED(object->QueryInterface(id, &part)))
        return nullptr;
    // The cast from void* checks nothing, so the id passed in must be the one that belongs to T.
    return static_cast<T*>(part);
}

// Collects the numbers before anything is erased, because the callers erase from the same map and
// would otherwise invalidate the iterator they stand on.
template <class Map, class Manager> std::vector<std::int32_t> NumbersOf(const Map& map, Manager* manager) {
    std::vector<std::int32_t> numbers;
    for (const auto& [number, entry] : map)
        if (entry.manager == manager && !entry.clearing)
            numbers.push_back(number);
    return numbers;
}

// An entry being cleared counts as absent here, yet the registering methods test with count() and
// still refuse its number until the entry is gone.
template <class Map> bool IsUsable(const Map& map, std::int32_t number) {
    const auto it = map.find(number);
    return it != map.end() && !it->second.clearing;
}

template <class List, class Manager> void NoteOnce(List& list, Manager* manager) {
    for (Manager* seen : list)
        if (seen == manager)
            return;
    list.push_back(manager);
}

} // namespace

// A null current manager means the scene's own, so resetting the member to null is also a valid
// way back to the default.
CPolygonManager* CSceneScriptProcess::CurrentPolygonManager() const {
    return m_currentPolygonManager != nullptr ? m_currentPolygonManager : m_scene.GetPolygonManager();
}

CLayerManager* CSceneScriptProcess::CurrentLayerManager() const {
    return m_currentLayerManager != nullptr ? m_currentLayerManager : m_scene.GetLayerManager();
}

bool CSceneScriptProcess::IsPolygonRegistered(std::int32_t number) const {
    return IsUsable(m_polygons, number);
}

bool CSceneScriptProcess::IsLayerRegistered(std::int32_t number) const {
    return IsUsable(m_layers, number);
}

bool CSceneScriptProcess::IsGuiObjectRegistered(std::int32_t number) const {
    return IsUsable(m_guiObjects, number);
}

bool CSceneScriptProcess::RegisterPolygon(const smart_ptr<IDrawable>& polygon) {
    auto* base = dynamic_cast<CPolygonBase*>(polygon.GetPointer());
    if (base == nullptr)
        return false;
    const auto number = static_cast<std::int32_t>(base->GetNumber());
    if (m_polygons.count(number) != 0)
        return false;
    // The entry records the manager current at this moment. Deletion later uses that record, so a
    // script may switch managers in between.
    m_polygons[number] = PolygonRegistryEntry{CurrentPolygonManager(), polygon.GetPointer(), false};
    return true;
}

bool CSceneScriptProcess::RegisterLayer(const smart_ptr<CLayer>& layer) {
    if (layer.IsEmpty())
        return false;
    const std::int32_t number = layer->GetNumber();
    if (m_layers.count(number) != 0)
        return false;
    m_layers[number] = LayerRegistryEntry{CurrentLayerManager(), layer.GetPointer(), false};
    return true;
}

// Places the object in one of two ways. With a current GUI manager it becomes that manager's
// child; without one it gets a GUI layer of its own under the same number. A null manager in the
// entry marks the second case, and DeleteGuiObject relies on it to choose its path.
bool CSceneScriptProcess::AddGuiObject(const smart_ptr<CGuiObject>& object, std::int32_t number) {
    if (object.IsEmpty() || m_guiObjects.count(number) != 0)
        return false;
    CGuiObjectManager* manager = m_currentGuiObjectManager;
    if (manager != nullptr) {
        if (manager->AddObject(static_cast<std::uint32_t>(number), object) == 0)
            return false;
    } else {
        // The layer manager would replace a layer of that number and leave
        // its entry on freed memory: a number in use creates nothing.
        if (m_layers.count(number) != 0)
            return false;
        smart_ptr<CLayer> layer = CurrentLayerManager()->CreateGuiLayer(number, object);
        // RegisterLayer refuses an empty pointer, so a layer that could not be created leaves no
        // GUI entry behind.
        if (!RegisterLayer(layer))
            return false;
    }
    m_guiObjects[number] = GuiObjectRegistryEntry{manager, object.GetPointer(), false};
    return true;
}

void CSceneScriptProcess::ReleasePolygonAttached(IDrawable* polygon) {
    auto* host = QueryPart<CLayerSurfaceHost>(polygon, InterfaceId::LayerSurfaceHost);
    // A polygon that shows no layer manager has nothing below it.
    if (host == nullptr || host->GetLayerManager() == nullptr)
        return;
    CLayerManager* layers = host->GetLayerManager();
    ForgetLayersOf(layers);
    // The layer manager belongs to the polygon being released. Left as current, it would still
    // receive the layers of later creation commands, so the scene's own takes over.
    if (m_currentLayerManager == layers)
        m_currentLayerManager = m_scene.GetLayerManager();
}

// Does nothing for a layer that is not a GUI layer. For one that is, the object shown decides: a
// manager has its registered children forgotten, while a single object is deleted under the
// layer's own number, since AddGuiObject gave both the same one.
void CSceneScriptProcess::ReleaseLayerShown(CLayer* layer, std::int32_t number) {
    auto* guiLayer = QueryPart<CGuiLayer>(layer, InterfaceId::GuiLayer);
    if (guiLayer == nullptr)
        return;
    CGuiObject* shown = guiLayer->GetManager();
    if (shown == nullptr)
        throw smart_ptr_exception(1);
    if (auto* manager = QueryPart<CGuiObjectManager>(shown, InterfaceId::GuiObjectManager)) {
        ForgetGuiObjectsOf(manager);
        if (m_currentGuiObjectManager == manager)
            m_currentGuiObjectManager = nullptr;
    } else {
        // Its own attempt to delete layer n again finds no usable entry.
        DeleteGuiObject(number);
    }
}

void CSceneScriptProcess::ReleasePolygonEntry(std::int32_t number, bool erase) {
    const auto it = m_polygons.find(number);
    if (it == m_polygons.end())
        return;
    // The pointer is copied out first because erasing the entry invalidates the iterator.
    IDrawable* polygon = it->second.object;
    if (erase)
        m_polygons.erase(it);
    ReleasePolygonAttached(polygon);
}

void CSceneScriptProcess::ReleaseLayerEntry(std::int32_t number, bool erase) {
    const auto it = m_layers.find(number);
    if (it == m_layers.end())
        return;
    CLayer* layer = it->second.object;
    if (erase)
        m_layers.erase(it);
    ReleaseLayerShown(layer, number);
}

bool CSceneScriptProcess::DeletePolygon(std::int32_t number) {
    const auto it = m_polygons.find(number);
    if (it == m_polygons.end() || it->second.clearing)
        return false;
    CPolygonManager* manager = it->second.manager;
    // The release comes before RemovePolygon because it queries the polygon through the entry's
    // plain pointer, which the manager's removal may leave dangling.
    ReleasePolygonEntry(number, true);
    if (manager != nullptr)
        manager->RemovePolygon(static_cast<std::uint32_t>(number));
    return true;
}

bool CSceneScriptProcess::DeleteLayer(std::int32_t number) {
    const auto it = m_layers.find(number);
    if (it == m_layers.end() || it->second.clearing)
        return false;
    CLayerManager* manager = it->second.manager;
    // Erasing the entry first also ends the mutual calls: for layer 5 showing a single object,
    // DeleteGuiObject(5) calls DeleteLayer(5) again, which finds no entry and returns false.
    ReleaseLayerEntry(number, true);
    if (manager != nullptr)
        manager->DeleteLayer(number);
    return true;
}

bool CSceneScriptProcess::DeleteGuiObject(std::int32_t number) {
    const auto it = m_guiObjects.find(number);
    if (it == m_guiObjects.end() || it->second.clearing)
        return false;
    CGuiObjectManager* manager = it->second.manager;
    // The entry goes before the layer is deleted, so that when ReleaseLayerShown calls back with
    // this number the lookup fails and the recursion stops.
    m_guiObjects.erase(it);
    if (manager != nullptr)
        manager->RemoveObject(static_cast<std::uint32_t>(number));
    else
        DeleteLayer(number);
    return true;
}

// Works on the registry and what hangs below the polygons; the manager is not asked to remove
// them.
void CSceneScriptProcess::ForgetPolygonsOf(CPolygonManager* manager) {
    for (const std::int32_t number : NumbersOf(m_polygons, manager))
        ReleasePolygonEntry(number, true);
}

void CSceneScriptProcess::ForgetLayersOf(CLayerManager* manager) {
    for (const std::int32_t number : NumbersOf(m_layers, manager))
        ReleaseLayerEntry(number, true);
}

// Just erases entries; RemoveObject is not called, so the manager keeps its objects.
void CSceneScriptProcess::ForgetGuiObjectsOf(CGuiObjectManager* manager) {
    for (const std::int32_t number : NumbersOf(m_guiObjects, manager))
        m_guiObjects.erase(number);
}

void CSceneScriptProcess::DeleteAllPolygons() {
    std::vector<CPolygonManager*> managers;
    for (auto& [number, entry] : m_polygons) {
        if (entry.clearing)
            continue;
        NoteOnce(managers, entry.manager);
        // Marked rather than erased, because the loop is walking this map; the entries all go
        // together at the end.
        entry.clearing = true;
        ReleasePolygonAttached(entry.object);
    }
    // Runs after the loop since each polygon had to be alive while it was queried. The list holds
    // each manager once, so 50 polygons of one manager lead to a single Clear.
    for (CPolygonManager* manager : managers)
        if (manager != nullptr)
            manager->Clear();
    m_polygons.clear();
}

void CSceneScriptProcess::DeleteAllLayers() {
    std::vector<CLayerManager*> managers;
    for (auto& [number, entry] : m_layers) {
        if (entry.clearing)
            continue;
        NoteOnce(managers, entry.manager);
        // Must be set before the release: ReleaseLayerShown can reach DeleteLayer with this same
        // number, which would otherwise erase the entry the loop stands on.
        entry.clearing = true;
        ReleaseLayerShown(entry.object, number);
    }
    for (CLayerManager* manager : managers)
        if (manager != nullptr)
            manager->DeleteAllLayers();
    m_layers.clear();
}

void CSceneScriptProcess::DeleteAllGuiObjects() {
    std::vector<CGuiObjectManager*> managers;
    for (auto& [number, entry] : m_guiObjects) {
        if (entry.clearing)
            continue;
        if (entry.manager == nullptr) {
            // Set before DeleteLayer, whose release step can call DeleteGuiObject with this
            // number. The mark makes that call return false instead of erasing the current entry.
            entry.clearing = true;
            DeleteLayer(number);
        } else {
            NoteOnce(managers, entry.manager);
        }
    }
    for (CGuiObjectManager* manager : managers)
        manager->RemoveAllObjects();
    m_guiObjects.clear();
}
