#pragma once
// Run once when an effect that holds it finishes; focus items also run one
// when focus is gained or lost.

class IEffectCallback {
public:
    virtual ~IEffectCallback() = default;
    virtual void Invoke() = 0;
    virtual void SetOwner(void* owner) { static_cast<void>(owner); }
};
