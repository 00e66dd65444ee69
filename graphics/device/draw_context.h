#pragma once
// CDrawContext: the drawing surface scene code sees. It begins and ends a
// scene on the right target (the back buffer, the render context's
// intermediate target or a render surface), clears it, copies device images
// onto it, draws textured geometry and meshes with their render states, and
// keeps the projection, view and world matrices, the default camera, the
// material, light 0 and the states the scene sets.
//
// draw_context.cpp holds the targets and the image copies,
// draw_context_textures.cpp the texture and mesh drawing,
// draw_context_camera.cpp the matrices, the camera, the material, the light
// and the states.

#include <cstdint>
#include <memory>

#include "core/memory/ref_object.h"
#include "core/threads/lock.h"
#include "graphics/device/device_interfaces.h"
#include "platform/com/com_ptr.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx/d3dx_math.h"

class CDirect3DDevice;
class CMeshObject;
class COffscreenImage;
class CRenderState;
class CRenderSurface;
class CTextureBase;
class CVertexBuffer;

// The camera the default projection and view are made from. The plane
// z = reference depth shows y from -half-height to +half-height.
struct CameraParams {
    std::int32_t width;
    std::int32_t height;
    float aspect; // used when above 0
    float referenceHalfHeight;
    float referenceDepth;
    float nearOffset;
    float farOffset;
    float fieldOfView;         // vertical, radians
    float fieldOfViewOverride; // used when above 0
};
static_assert(sizeof(CameraParams) == 36, "CameraParams is nine words");

class CDrawContext : public CRefObject, public IDrawContextPart {
public:
    // The device is borrowed: it owns the context and outlives it.
    explicit CDrawContext(CDirect3DDevice* device);
    ~CDrawContext() override;

    // IDrawTarget. BeginDraw answers 0 when already drawing, EndDraw when
    // not drawing.
    std::uint32_t BeginDraw() override;
    std::uint32_t EndDraw() override;
    // Ends the drawing, then presents through the device.
    std::uint32_t Present() override;
    std::uint32_t IsDrawing() override { return m_drawing; }

    bool OnLostDevice() override;
    bool OnResetDevice() override;

    // 0 while drawing or when the surface has no render target.
    virtual std::uint32_t BeginDrawToSurface(CRenderSurface* surface);
    virtual std::uint32_t EndDrawToSurface();
    // Holds the two surfaces (one reference each) and, for an intermediate,
    // makes its depth-stencil surface. 0 without an intermediate or when the
    // depth-stencil surface cannot be made.
    std::uint32_t SetTargets(IDirect3DSurface9* backBuffer, IDirect3DSurface9* intermediate) override;
    // Null rectangle: the whole viewport.
    virtual bool Clear(const RECT* rect, DWORD flags, D3DCOLOR color, float z, DWORD stencil);
    // Copies a system-memory device image of the back-buffer format to (x, y)
    // of the current target (source rectangle null: the whole image), then
    // clears the depth and stencil under it as the flags say.
    virtual bool DrawImage(COffscreenImage* image, std::int32_t x, std::int32_t y, const RECT* source, DWORD clearFlags,
                           float z, DWORD stencil);
    // Copies the frame into a system-memory image of the logical screen size
    // and the back-buffer format.
    virtual bool CaptureTarget(COffscreenImage* image);

    // Texture drawing: texture i goes to stage i; texture `geometry` gives
    // the vertices and the blending, depth and shader state. All textures
    // are single textures or all are tiled ones, at most kMaxTextureStages.
    //
    // A screen-space quad of the geometry texture over the destination
    // (null: the whole target) from the source rectangle; the texture's own
    // vertices come back unchanged.
    virtual bool DrawTexturesInRect(CTextureBase* const* textures, std::uint32_t count, std::uint32_t geometry,
                                    const RECT* dest, const RECT* source, std::uint32_t colour, float z, float angle);
    // The geometry texture's vertices from `first` (through its indices when
    // its index list is on), at most `maximum` primitives (0: all). Null
    // world: the context's.
    virtual bool DrawTextures(CTextureBase* const* textures, std::uint32_t count, std::uint32_t geometry,
                              const D3DXMATRIX* world, std::uint32_t first, std::uint32_t maximum);
    // The matrix (null: the context's world) moved by the geometry
    // texture's centre.
    virtual bool DrawTexturesWithTransform(CTextureBase* const* textures, std::uint32_t count, std::uint32_t geometry,
                                           const D3DXMATRIX* matrix, std::uint32_t first, std::uint32_t maximum);
    // Every material's subset with its texture (a material without one is
    // drawn untextured). Null world: the context's.
    virtual bool DrawMesh(CMeshObject* mesh, const D3DXMATRIX* world);

    // Null arguments are skipped.
    virtual bool SetMatrices(const D3DXMATRIX* projection, const D3DXMATRIX* view);
    virtual bool GetMatrices(D3DXMATRIX* projection, D3DXMATRIX* view) const;
    virtual void ResetCamera();
    virtual bool GetDefaultCamera(CameraParams* camera) const;
    virtual bool ComputeCameraMatrices(D3DXMATRIX* projection, D3DXMATRIX* view, const CameraParams& camera) const;
    // The default camera with the target's width and height.
    bool ComputeDefaultCameraFor(std::uint32_t width, std::uint32_t height, D3DXMATRIX* projection,
                                 D3DXMATRIX* view) const override;
    // Null out: the context's view matrix.
    virtual bool ComputeObjectMatrix(D3DXMATRIX* out, const D3DXVECTOR3& position, const D3DXQUATERNION& rotation);
    virtual bool ComputeLookMatrix(D3DXMATRIX* out, const D3DXVECTOR3& eye, const D3DXVECTOR3& direction,
                                   float roll) const;
    virtual bool SetMaterial(const D3DMATERIAL9* material);
    virtual bool GetMaterial(D3DMATERIAL9* material);
    // Light 0. False, the light unchanged, for an attenuation of 0 or less.
    virtual bool SetPointLight(const D3DXVECTOR3& position, const D3DCOLORVALUE& diffuse, const D3DCOLORVALUE& ambient,
                               float range, float attenuation);
    virtual bool SetDirectionalLight(const D3DXVECTOR3& direction, const D3DCOLORVALUE& diffuse,
                                     const D3DCOLORVALUE& ambient);
    virtual bool SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    virtual bool SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
    // Null unbinds; true when both calls succeed.
    virtual bool SetShaders(IDirect3DVertexShader9* vertexShader, IDirect3DPixelShader9* pixelShader);

    ILockable* GetLock() const { return m_lock; }
    void GetTargetSize(std::uint32_t* width, std::uint32_t* height) const;
    const D3DVIEWPORT9& GetViewport() const { return m_viewport; }
    D3DXMATRIX& World() { return m_world; }
    IDirect3DSurface9* GetIntermediateSurface() const { return m_intermediate.Get(); }

    static constexpr std::uint32_t kMaxTextureStages = 8;

private:
    // A texture stage's part of a render state, and its undoing back to the
    // device's default states; the geometry stage also carries blending,
    // depth and shaders.
    void ApplyStage(std::uint32_t stage, CRenderState& state, bool geometry);
    void RestoreStage(std::uint32_t stage, CRenderState& state, bool geometry);
    bool DrawSingleTextures(CTextureBase* const* textures, std::uint32_t count, std::uint32_t geometry,
                            const D3DXMATRIX& world, std::uint32_t first, std::uint32_t maximum);
    bool DrawTiledTextures(CTextureBase* const* textures, std::uint32_t count, std::uint32_t geometry,
                           const D3DXMATRIX& world, std::uint32_t first, std::uint32_t maximum);
    void BindGeometry(CVertexBuffer& vertices, bool indexed, const D3DXMATRIX& world);
    void UnbindGeometry(bool indexed);
    bool CaptureCorner(IDirect3DSurface9* source, const D3DSURFACE_DESC& sourceDesc, IDirect3DSurface9* image,
                       const D3DSURFACE_DESC& imageDesc);

    void ReleaseTargets();
    void SetTargetSizeToFullScreen();
    void SetViewportToScreen();
    // Depth-stencil none before a target change, so a smaller target never
    // meets a depth-stencil surface of another size.
    void SwitchTargets(IDirect3DSurface9* target, IDirect3DSurface9* depthStencil);

    std::uint32_t m_drawing = 0;
    ILockable* m_lock;
    CDirect3DDevice* m_device;
    IDirect3DDevice9* m_d3dDevice;
    platform::com::ComPtr<IDirect3DSurface9> m_savedTarget;
    platform::com::ComPtr<IDirect3DSurface9> m_savedDepthStencil;
    platform::com::ComPtr<IDirect3DSurface9> m_intermediate;
    platform::com::ComPtr<IDirect3DSurface9> m_intermediateDepthStencil;
    std::unique_ptr<CVertexBuffer> m_scratchVertices;
    std::uint32_t m_targetWidth = 0;
    std::uint32_t m_targetHeight = 0;
    D3DVIEWPORT9 m_viewport{};
    D3DXMATRIX m_projection;
    D3DXMATRIX m_view;
    D3DXMATRIX m_world;
    // The targets a surface drawing without an intermediate replaced, put
    // back by EndDraw.
    platform::com::ComPtr<IDirect3DSurface9> m_surfacePreviousTarget;
    platform::com::ComPtr<IDirect3DSurface9> m_surfacePreviousDepthStencil;
    bool m_drawingToSurface = false;
};

// The device's draw context, null when it has none of this kind.
CDrawContext* GetDeviceDrawContext(const CDirect3DDevice* device);
