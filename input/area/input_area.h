#pragma once
// Input areas: the clickable rectangle (drawing coordinates) of one text
// input target. Built, moved, enabled and destroyed on the game thread.

#include <cstdint>

#include "core/memory/callback.h"
#include "input/area/text_input_sink.h"
#include "platform/types.h"

class CInputAreaManager;

class IInputArea {
public:
    virtual ~IInputArea() = default;
    virtual bool GetRect(RECT* out) = 0;
    virtual bool HitTest(const POINT* point) = 0;
    virtual bool SetImePositions(const POINT* composition, const POINT* candidate) = 0;
    virtual bool Activate() = 0;
    virtual bool Deactivate() = 0;
    virtual bool IsActive() = 0;
    virtual bool IsTabStop() = 0;
    virtual bool GetSecondFlag() = 0;
    virtual bool IsEnabled() = 0;
    virtual bool SetEnabled(bool flag) = 0;
};

class CInputArea : public IInputArea {
public:
    // Registers with the manager; with a null manager the area registers
    // nowhere and never activates. Neither is owned; the owner may be null.
    CInputArea(CInputAreaManager* manager, ITextInputSink* owner);
    CInputArea(const CInputArea&) = delete;
    CInputArea& operator=(const CInputArea&) = delete;
    // Leaves the manager (which moves the activation on).
    ~CInputArea() override;

    bool GetRect(RECT* out) override;
    bool HitTest(const POINT* point) override;
    // Points in drawing coordinates; either may be null.
    bool SetImePositions(const POINT* composition, const POINT* candidate) override;
    bool Activate() override;
    bool Deactivate() override;
    bool IsActive() override { return m_active != 0; }
    bool IsTabStop() override { return m_tabStop != 0; }
    bool GetSecondFlag() override { return m_secondFlag != 0; }
    bool IsEnabled() override { return m_enabled != 0; }
    bool SetEnabled(bool flag) override;

    bool SetRect(const RECT* rect);

    // Called as function(context, const POINT* point, CInputArea* area) with
    // the release point in drawing coordinates. Unbound at construction.
    CCallback& GetClickHandler() { return m_clickHandler; }
    ITextInputSink* GetOwner() const { return m_owner; }

private:
    friend class CInputAreaManager;

    // Deactivation whatever the enabled flag says.
    bool DeactivateNow();

    CCallback m_clickHandler;
    CInputAreaManager* m_manager;
    ITextInputSink* m_owner;
    RECT m_rect{0, 0, 0, 0};
    POINT m_compositionPosition{0, 0};
    POINT m_candidatePosition{0, 0};
    std::uint32_t m_active = 0;
    std::uint32_t m_enabled = 0;
    std::uint32_t m_tabStop = 1;
    std::uint32_t m_secondFlag = 1;
};
