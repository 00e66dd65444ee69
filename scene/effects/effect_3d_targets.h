#pragma once
// How the polygon and camera effects reach their targets: the polygon's 3D
// draw status, or the view camera of a polygon manager (or any container
// that answers for one).

class CDrawStatus3D;
class CViewCamera;
class IDrawable;

// Null when the target has no such part (or there is no target).
CDrawStatus3D* QueryDrawStatus3D(IDrawable* target);
CViewCamera* QueryViewCamera(IDrawable* target);
