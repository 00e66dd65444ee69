#pragma once
// The device's shader objects and the stages that run their programs.

#include <memory>

#include "platform/gfx/internal.h"
#include "platform/gfx/shader/shader_run.h"

namespace platform::gfx::detail {

// Validates the byte code and makes the object; D3DERR_INVALIDCALL for what is refused.
HRESULT CreateVertexShaderObject(std::shared_ptr<Core> core, const DWORD* code, UINT sizeInBytes, DWORD highestVersion,
                                 IDirect3DVertexShader9** out);
HRESULT CreatePixelShaderObject(std::shared_ptr<Core> core, const DWORD* code, UINT sizeInBytes, DWORD highestVersion,
                                IDirect3DPixelShader9** out);

// Stages for one draw: the program with the constants as they are now.
std::shared_ptr<IVertexStage> MakeVertexStage(IDirect3DVertexShader9* shader, const float* f, const int* i,
                                              const BOOL* b);
std::shared_ptr<IPixelStage> MakePixelStage(IDirect3DPixelShader9* shader, const float* f, const int* i, const BOOL* b);

} // namespace platform::gfx::detail
