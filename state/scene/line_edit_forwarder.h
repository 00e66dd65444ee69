#pragma once
// CLineEditEventForwarder: the listener a script's line editor gets. It turns
// the editor's notifications into script events for the scene's script
// process, each kind only while the script asked for it in the event mask.

#include <cstdint>

#include "gui/editor/text_edit_model.h"

class CScriptProcess;

class CLineEditEventForwarder : public ITextEditListener {
public:
    // Bits of the event mask.
    static constexpr std::uint32_t kMaskInputState = 0x1;
    static constexpr std::uint32_t kMaskInserted = 0x2;
    static constexpr std::uint32_t kMaskErased = 0x4;
    // The script events posted.
    static constexpr std::uint64_t kEventTextChanged = 6928;
    static constexpr std::uint64_t kEventInputOn = 6938;
    static constexpr std::uint64_t kEventInputOff = 6939;

    // The process is borrowed and must outlive the forwarder. The parameter
    // travels with every event: the editor's object number in the low 32
    // bits, the creating script thread's number in the high 32 bits.
    CLineEditEventForwarder(CScriptProcess* process, std::uint64_t parameter)
        : m_process(process), m_parameter(parameter) {}

    void OnActiveChanged(CTextEditModel* model, std::uint32_t flag) override;
    // Both post the editor's text as the event's name.
    void OnTextInserted(CTextEditModel* model) override;
    void OnTextDeleted(CTextEditModel* model) override;
    void OnReturn(CTextEditModel*) override {}
    void OnUp(CTextEditModel*) override {}
    void OnDown(CTextEditModel*) override {}

    void SetEventMask(std::uint32_t mask) { m_mask = mask; }
    std::uint32_t GetEventMask() const { return m_mask; }
    std::uint64_t GetParameter() const { return m_parameter; }

private:
    void PostText(CTextEditModel* model);

    CScriptProcess* m_process;
    std::uint64_t m_parameter;
    std::uint32_t m_mask = 0;
};
