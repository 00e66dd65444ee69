#pragma once
// vec3: the scene's three-float point and direction record, the same record
// the maths and the move paths use.

#include "platform/gfx/d3dx/d3dx_math.h"

using vec3 = D3DXVECTOR3;
