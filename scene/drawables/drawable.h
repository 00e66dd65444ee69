#pragma once
// IDrawable: what every object the scene shows each frame offers its owner
// (update, draw, the prepare pass, the active and visible words, role
// queries), and DrawTarget, the one argument of the draw passes.

#include <cstdint>

#include "core/memory/lifetime.h"
#include "platform/com/hresult.h"
#include "scene/drawables/interface_id.h"

class CImage;
class CWorkerPool;

// 2D drawables draw onto an image; 3D drawables draw through the frame's
// worker pool, which carries the device's draw context. Exactly one is set.
class DrawTarget {
public:
    DrawTarget(CImage& image) : m_image(&image) {}   // NOLINT: a 2D target reads as the image
    DrawTarget(CWorkerPool& pass) : m_pass(&pass) {} // NOLINT: a 3D target reads as the pass

    CImage* GetImage() const { return m_image; }
    CWorkerPool* GetPass() const { return m_pass; }

private:
    CImage* m_image = nullptr;
    CWorkerPool* m_pass = nullptr;
};

// Booleans are u32 words; results are non-zero for success.
class IDrawable {
public:
    virtual ~IDrawable() = default;
    // now: the owner's time in milliseconds; non-zero while the drawable carries on.
    virtual std::uint32_t Update(std::uint64_t now) = 0;
    virtual std::uint32_t Draw(DrawTarget target) = 0;
    // Runs before the device's BeginScene; 2D drawables answer 0.
    virtual std::uint32_t DrawSecondPass(DrawTarget target) = 0;
    virtual std::uint32_t IsActive() = 0;
    virtual std::uint32_t IsVisible() = 0;
    virtual std::uint32_t SetActive(std::uint32_t flag) = 0;
    virtual std::uint32_t SetVisible(std::uint32_t flag) = 0;
    // E_POINTER for a null out (nothing written), E_NOINTERFACE for an id
    // the object does not serve (nothing written), else S_OK with the object
    // or the part the id names. No reference is added.
    virtual HRESULT QueryInterface(std::uint32_t id, void** out) = 0;

    // Effects and waits borrow drawables by plain pointer; they watch this
    // to learn that the drawable is gone.
    const CLifetime& GetLifetime() const { return m_lifetime; }

private:
    CLifetime m_lifetime;
};
