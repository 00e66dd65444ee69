#pragma once
// Coefficient tables of the block codecs: the zigzag scan, lane scan tables
// and the quantiser matrices (64 bytes, row-major unless said otherwise).

#include <cstdint>

// Entry k: natural index of the k-th coefficient in zigzag order.
const std::uint8_t* GetZigzagTable();
// Four 64-entry tables in buffer (256 bytes): table c entry k = zigzag[k] * 4 + c.
void BuildComponentScanTables(std::uint8_t** lanes, std::uint8_t* buffer);
const std::uint8_t* GetFlatQuantTable();
const std::uint8_t* GetLumaQuantTable();
const std::uint8_t* GetChromaQuantTable();
const std::uint8_t* GetIntraQuantMatrix();
const std::uint8_t* GetInterQuantMatrix();

// count blocks of 256 bytes, 16-byte aligned; free *raw with std::free.
void* AllocBlockBuffer(void** raw, std::uint32_t count);
