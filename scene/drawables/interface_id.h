#pragma once
// The role ids that drawables answer in QueryInterface, so that a caller
// holding only an IDrawable can reach the part it needs. Any (1) is the
// core's. Ids 3, 5, 7, 25, 27, 28 and 29 answer a part of the object, the
// others the object itself.

#include <cstdint>

#include "core/memory/ref_object.h"

namespace InterfaceId {
inline constexpr std::uint32_t Drawable2D = 2;
inline constexpr std::uint32_t DrawStatus2D = 3;
inline constexpr std::uint32_t Drawable3D = 4;
inline constexpr std::uint32_t DrawStatus3D = 5;
inline constexpr std::uint32_t GuiObject = 6;
inline constexpr std::uint32_t FocusItem = 7;
inline constexpr std::uint32_t HelpItemPresenter = 8;
inline constexpr std::uint32_t Slider = 9;
inline constexpr std::uint32_t PushButton = 10;
inline constexpr std::uint32_t TextButton = 11;
inline constexpr std::uint32_t Button = 12;
inline constexpr std::uint32_t LineEditor = 13;
inline constexpr std::uint32_t MouseGesture = 14;
inline constexpr std::uint32_t MenuBar = 15;
inline constexpr std::uint32_t TextWindow = 16;
inline constexpr std::uint32_t TextWindowName = 17;
inline constexpr std::uint32_t GuiObjectManager = 18;
inline constexpr std::uint32_t Layer = 19;
inline constexpr std::uint32_t GuiLayer = 20;
inline constexpr std::uint32_t SurfaceLayer = 21;
inline constexpr std::uint32_t PlaneSurfaceLayer = 22;
inline constexpr std::uint32_t MultiSurfaceLayer = 23;
inline constexpr std::uint32_t LayerManager = 24;
inline constexpr std::uint32_t LayerSurfaceHost = 25;
inline constexpr std::uint32_t Cursor = 26;
inline constexpr std::uint32_t PolygonTextureSource = 27;
inline constexpr std::uint32_t PolygonRenderState = 28;
inline constexpr std::uint32_t ViewCamera = 29;
inline constexpr std::uint32_t PolygonItem = 30;
inline constexpr std::uint32_t TexturePolygon = 31;
inline constexpr std::uint32_t LayerSurfacePolygon = 32;
inline constexpr std::uint32_t MeshPolygon = 33;
inline constexpr std::uint32_t PolygonManager = 34;
} // namespace InterfaceId
