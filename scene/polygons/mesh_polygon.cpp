// CMeshPolygon: the mesh's textures, tint and drawing.
#include "scene/polygons/mesh_polygon.h"

#include <vector>

#include "core/text/encoding.h"
#include "graphics/device/draw_context.h"
#include "graphics/device/draw_context_slot.h"
#include "graphics/resources/mesh_object.h"
#include "graphics/resources/texture.h"

namespace {

// Texture names are converted to at most this many characters.
constexpr int kMaxTextureNameLength = 256;

} // namespace

// Places a shared mesh object in the scene by passing textures, tint, depth compare and drawing on
// to it. Almost every method reaches the mesh through m_mesh.Get(), which throws when there is
// none; the frame draw tests for that first and quietly shows nothing. The draw status inherited
// from the base supplies scale, rotation and position, which DrawBody turns into the world matrix
// for each draw. A bound draw callback takes the place of that whole path. A new polygon starts
// with empty rectangles, because a mesh has no picture to take a size from, and sits one unit
// along z.
CMeshPolygon::CMeshPolygon(std::uint32_t number, const interface_ptr<CMeshObject>& mesh)
    : CPolygonBase(number), m_mesh(mesh) {
    const std::int32_t empty[4] = {0, 0, 0, 0};
    SetSourceRect(empty);
    SetDestRect(empty);
    SetPosition(0.0f, 0.0f, 1.0f);
}

// Runs before the base destructor, so mesh and callback are already gone when the polygon leaves
// its container.
CMeshPolygon::~CMeshPolygon() {
    m_mesh.Release();
    m_drawCallback.Reset();
}

HRESULT CMeshPolygon::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    // Each base has its own address inside the object, and a void pointer loses the type. Every
    // case therefore casts to exactly the type the caller will cast back to. An unknown id leaves
    // out untouched.
    switch (id) {
    case InterfaceId::MeshPolygon:
        *out = this;
        return S_OK;
    case InterfaceId::PolygonItem:
        // The polygon role only: a mesh polygon is no CPolygonItem.
        *out = static_cast<CPolygonBase*>(this);
        return S_OK;
    case InterfaceId::Drawable3D:
        *out = static_cast<CDrawable3D*>(this);
        return S_OK;
    case InterfaceId::Any:
        *out = static_cast<IDrawable*>(this);
        return S_OK;
    case InterfaceId::DrawStatus3D:
        *out = static_cast<CDrawStatus3D*>(this);
        return S_OK;
    case InterfaceId::PolygonTextureSource:
        *out = static_cast<IPolygonTextureSource*>(this);
        return S_OK;
    case InterfaceId::PolygonRenderState:
        *out = static_cast<IPolygonRenderState*>(this);
        return S_OK;
    default:
        return E_NOINTERFACE;
    }
}

std::uint32_t CMeshPolygon::GetSize(std::uint32_t* width, std::uint32_t* height) {
    if (width != nullptr)
        *width = 0;
    if (height != nullptr)
        *height = 0;
    return 1;
}

// The word goes into the mesh's own render state, so every holder of the same mesh object is
// affected.
std::uint32_t CMeshPolygon::SetZFunc(std::uint32_t compare) {
    m_mesh.Get()->GetRenderState().SetWord(kZFuncWord, compare);
    return 1;
}

std::uint32_t CMeshPolygon::SetZWrite(std::uint32_t flag) {
    static_cast<void>(flag);
    // Called only for its exception on an empty mesh; the result is not used.
    m_mesh.Get();
    return 1;
}

std::uint32_t CMeshPolygon::SetAlphaColor(std::uint32_t argb) {
    // The mesh comes first: if it is empty, the exception leaves the kept colour as it was.
    m_mesh.Get()->SetDiffuseColor(&argb);
    return CPolygonBase::SetAlphaColor(argb);
}

std::uint32_t CMeshPolygon::GetTextureCount() {
    return m_mesh.Get()->GetMaterialCount();
}

std::uint32_t CMeshPolygon::GetTextureName(std::uint32_t index, std::u16string* out) {
    const char* name = m_mesh.Get()->GetTextureFileName(index);
    if (name == nullptr || out == nullptr)
        return 0;
    // Room for the longest name kept and its terminator.
    std::vector<char16_t> wide(kMaxTextureNameLength + 1, u'\0');
    const int units = MultiByteToWideLocale(wide.data(), name, static_cast<int>(wide.size()));
    if (units < 0)
        return 0;
    // Reached only after a successful conversion, so out keeps its old text whenever the answer is
    // 0.
    out->assign(wide.data(), static_cast<std::size_t>(units));
    return 1;
}

std::uint32_t CMeshPolygon::LoadTexture(std::uint32_t index, const interface_ptr<CTextureBase>& texture) {
    // Both pointers are fetched before the query adds a reference, so an exception for an empty
    // holder cannot leave one behind.
    CTextureBase* base = texture.Get();
    CMeshObject* mesh = m_mesh.Get();
    void* single = nullptr;
    if (base->QueryInterface(InterfaceId::SingleTexture, &single) != S_OK || single == nullptr)
        return 0;
    // The mesh takes over the reference the query added; a refused index
    // takes nothing, so it is given back here.
    auto* view = static_cast<CTexture*>(single);
    if (!mesh->SetTexture(index, view)) {
        view->Release();
        return 0;
    }
    return 1;
}

// Uses the caller's matrix in place of the draw status and does not consult the draw callback. An
// empty mesh throws here, unlike in DrawBody.
std::uint32_t CMeshPolygon::DrawWithMatrix(CDrawContext& dc, const D3DXMATRIX* world) {
    return dc.DrawMesh(m_mesh.Get(), world) ? 1 : 0;
}

CRenderState* CMeshPolygon::GetRenderState() {
    return &m_mesh.Get()->GetRenderState();
}

std::uint32_t CMeshPolygon::UpdateBody(std::uint64_t now) {
    static_cast<void>(now);
    return 1;
}

std::uint32_t CMeshPolygon::DrawBody(DrawTarget target) {
    CWorkerPool* pass = target.GetPass();
    CDrawContext* dc = pass != nullptr ? GetDrawContext(*pass) : nullptr;
    if (dc == nullptr)
        return 0;
    // Tested before the mesh, so a callback also runs for a polygon without one.
    if (m_drawCallback.IsBound())
        return m_drawCallback(dc);
    // Not thrown in the middle of the frame: a polygon without mesh shows
    // nothing.
    if (m_mesh.IsEmpty())
        return 0;
    const float* q = GetQuaternion();
    const D3DXQUATERNION rotation(q[0], q[1], q[2], q[3]);
    D3DXMATRIX world;
    // With the centres null, the mesh is scaled and rotated about its own origin and then moved.
    // At scale 2, no rotation and position (0, 0, 1), the point (1, 0, 0) lands at (2, 0, 1).
    D3DXMatrixTransformation(&world, nullptr, nullptr, &GetScale(), nullptr, &rotation, &GetPosition());
    dc->DrawMesh(m_mesh.Get(), &world);
    return 1;
}

std::uint32_t CMeshPolygon::DrawSecondPassBody(DrawTarget target) {
    static_cast<void>(target);
    return 1;
}
