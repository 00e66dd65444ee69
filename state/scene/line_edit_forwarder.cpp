// CLineEditEventForwarder.
#include "state/scene/line_edit_forwarder.h"

#include "script/vm/process/script_process.h"

void CLineEditEventForwarder::OnActiveChanged(CTextEditModel* model, std::uint32_t flag) {
    static_cast<void>(model);
    // Any nonzero flag posts 6938 and zero posts 6939, but only with the input-state bit set and a
    // process present.
    if ((m_mask & kMaskInputState) == 0 || m_process == nullptr)
        return;
    m_process->PostEventCode(flag != 0 ? kEventInputOn : kEventInputOff, nullptr, m_parameter);
}

void CLineEditEventForwarder::OnTextInserted(CTextEditModel* model) {
    if ((m_mask & kMaskInserted) != 0)
        PostText(model);
}

void CLineEditEventForwarder::OnTextDeleted(CTextEditModel* model) {
    if ((m_mask & kMaskErased) != 0)
        PostText(model);
}

// Insertion and deletion share this one event, so the script sees the editor's text but not which
// of the two happened; a null model posts a null name.
void CLineEditEventForwarder::PostText(CTextEditModel* model) {
    if (m_process == nullptr)
        return;
    m_process->PostEventCode(kEventTextChanged, model != nullptr ? model->GetText() : nullptr, m_parameter);
}
