#pragma once
// The one thing the core reads from a typed settings set: an integer item by
// its number. The application's settings set implements it.

#include <cstdint>

class IIntegerSettingReader {
public:
    virtual ~IIntegerSettingReader() = default;
    // False when the set does not cover the number or the item is not an
    // integer item; value is then left alone.
    virtual bool GetIntegerItem(std::uint32_t number, std::int32_t& value) = 0;
};

// Item numbers of the initialisation settings ("init.ini") the core reads.
inline constexpr std::uint32_t kInitSettingRenderThreadCount = 22;
