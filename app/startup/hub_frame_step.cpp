// The hub's per-frame step. It lives with start-up because it drives the
// input, movie and sound libraries, which the hub's own library does not link.

#include "app/hub/interface_hub.h"
#include "core/time/clock.h"
#include "input/keys/virtual_keyboard.h"
#include "movie/table/movie_table.h"
#include "sound/manager/bgm_manager.h"
#include "sound/manager/sound_effect_manager.h"
#include "sound/manager/voice_manager.h"

void CInterfaceHub::UpdateFrame() {
    GetTimer()->Update();
    // The key press that triggered an accelerator command must not reach the
    // game: the merge waits until the countdown has run out.
    if (!TakeMergePauseFrame(m_keyboardPauseCountdown))
        GetVirtualKeyboard()->Update();
    GetMovieTable()->Update();
    GetSoundEffectManager()->Update();
    GetVoiceManager()->Update();
    GetBgmManager()->Update();
}
