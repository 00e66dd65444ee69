#pragma once
// Deep copy of a script value between two heap slots of the same shape.

#include <cstdint>

class CScriptHeap;

// Arrays share element slots, so a value can contain itself or sit at the end
// of a long chain; copy, writer and reader stop following past this depth.
inline constexpr int kHeapValueDepthLimit = 256;

// Copies the source slot's value into the destination slot's value, following
// references, array elements and object properties. False when the two differ
// in type or shape anywhere (every element is still tried) or past the depth limit.
bool CopyHeapValue(CScriptHeap& heap, std::int32_t destination, std::int32_t source);
