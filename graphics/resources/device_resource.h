#pragma once
// IDeviceResource: an object that owns default-pool Direct3D objects. It
// releases them when the device is lost and builds them again from its own
// copies after a reset; its owner forwards both notifications.

class IDeviceResource {
public:
    virtual ~IDeviceResource() = default;
    virtual bool OnLostDevice() = 0;
    virtual bool OnResetDevice() = 0;
};
