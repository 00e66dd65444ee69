#pragma once
// vec3: the scene's three-float point and direction record.

struct vec3 {
    float x;
    float y;
    float z;
};
