/*
 * Gives GUI tests concrete objects that show how often their bodies were called. The base object
 * paints one solid picture of its own size, and its update returns a field that a test can set.
 * The derived object adds a focus part, which accepts the focus only while the object is active.
 * Both answer interface queries through one helper and differ only in the focus pointer they pass
 * to it.
 */
#pragma once
// GUI objects for the manager and help item tests: solid rectangles, with
// or without a focus part, that count their updates and draws.

#include <cstdint>

#include "gui/object/focus_item.h"
#include "image/blit/blend.h"
#include "scene/drawables/gui_object.h"
#include "tests/gui/gui_test_input.h"

class CManagerTestObject : public CGuiObject {
public:
    CManagerTestObject(std::int32_t width, std::int32_t height, std::uint32_t argb)
        : m_picture(MakeGuiTestImage(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 0, argb)) {
        SetKnownSize(width, height);
    }

    std::uint32_t UpdateBody(std::uint64_t now) override {
        static_cast<void>(now);
        ++updates;
        return updateResult;
    }
    std::uint32_t DrawBody(CImage& target) override {
        ++draws;
        Blit(target, *m_picture.Get());
        return 1;
    }
    HRESULT QueryInterface(std::uint32_t id, void** out) override { return QueryGuiObjectInterface(id, out, nullptr); }

    interface_ptr<CImage> m_picture;
    int updates = 0;
    int draws = 0;
    std::uint32_t updateResult = 1;
};

class CManagerTestFocusObject : public CManagerTestObject, public CFocusItem {
public:
    using CManagerTestObject::CManagerTestObject;

    // The cast matters: CFocusItem is the second base, so its address differs from that of the
    // object, and a void pointer cannot be adjusted later.
    HRESULT QueryInterface(std::uint32_t id, void** out) override {
        return QueryGuiObjectInterface(id, out, static_cast<CFocusItem*>(this));
    }
    std::uint32_t UpdateHover() override {
        ++hovers;
        return 1;
    }
    bool CanFocus() override { return IsActive() != 0; }
    bool IsMousePushed() override { return false; }
    bool IsKeyPushed() override { return false; }

    int hovers = 0;
};

template <class T> smart_ptr<CGuiObject> ManagerTestHold(T* object) {
    return smart_ptr<CGuiObject>(object);
}
