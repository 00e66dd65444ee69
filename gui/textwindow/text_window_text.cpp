// CTextWindowText: the fresh record.
#include "gui/textwindow/text_window_text.h"

CTextWindowText::CTextWindowText() {
    textImage.Attach(new CTextImage());
}
