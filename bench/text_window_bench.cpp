// One frame of a revealing four-line page with fade (about ten characters
// fading) drawn into a GUI surface, against one BltTransparentOpacity of the
// same area in the same run. Target: the frame at most 2x the single blit.

#include <benchmark/benchmark.h>

#include <string>

#include "app/hub/interface_hub.h"
#include "core/time/clock.h"
#include "gui/textwindow/text_window.h"
#include "image/blit/blend.h"
#include "image/surface/memory_image.h"
#include "state/backlog/log_manager.h"

namespace {

constexpr std::uint32_t kCharTime = 20;
constexpr std::uint32_t kFadeTime = 190; // 190 / 20 + 1 = 10 characters in their fade

struct PageFixture {
    PageFixture() : window(smart_ptr<ILogManager>(new CNullLogManager()), 0) {
        hub.m_timer.Reset(new CFrameStopwatch());
        hub.m_timer->SetElapsed(0);
        surface.CreateWithFormat(800, 600, PixelFormat::A8R8G8B8);
        surface.FillRect(0xFF000000u, nullptr);
        CTextWindowText& tmpl = *window.GetTemplateText();
        tmpl.charTime = kCharTime;
        tmpl.fadeTime = kFadeTime;
        tmpl.textImage->SetTextSize(24, 12);
        tmpl.textImage->SetCellSize(28, 14);
        tmpl.textImage->SetDrawFlags(TextDrawFlags::Smooth);
        window.SetPosition(80, 420);
        window.SetTextRect(RECT{0, 0, 640, 140});
        std::u16string text;
        while (text.size() < 104)
            text += u"吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。";
        text.resize(104); // 26 to a line at 24 pixels in 640
        window.SetText(text.c_str());
        window.UpdateText();
        // Past three lines and a half: whole lines, a partial one and the fade.
        hub.m_timer->SetElapsed(kFadeTime + 90 * kCharTime);
        window.Update(0);
    }

    CInterfaceHub hub;
    CTextWindow window;
    CMemoryImage surface;
};

PageFixture& Page() {
    static PageFixture page;
    return page;
}

void BM_RevealingPageFrame(benchmark::State& state) {
    PageFixture& page = Page();
    // 1 while the page is still being revealed, as measured.
    state.counters["revealing"] = page.window.IsTextFinished() == 0 ? 1 : 0;
    state.counters["chars"] = page.window.CountCharacters(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(page.window.DrawBody(page.surface));
}
BENCHMARK(BM_RevealingPageFrame);

// The anchor: the page's whole text image in one blit at the same place.
void BM_OneBlitOfThePage(benchmark::State& state) {
    PageFixture& page = Page();
    // The same text laid out and rendered in a record of our own.
    smart_ptr<CTextWindowText> own(new CTextWindowText(page.window.GetTemplateText()->textImage.Get()));
    CTextWindowText* record = own.GetPointer();
    record->rect = RECT{0, 0, 640, 140};
    std::u16string text;
    while (text.size() < 104)
        text += u"吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。";
    text.resize(104);
    CTextWindowText::LayoutText(*record, text.c_str());
    record->textImage->Redraw();
    std::uint32_t w = 0, h = 0;
    record->textImage->GetSize(&w, &h);
    state.counters["width"] = w;
    state.counters["height"] = h;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            BltTransparentOpacity(&page.surface, record->textImage.Get(), 80, 420, 255, nullptr, nullptr, 0));
}
BENCHMARK(BM_OneBlitOfThePage);

} // namespace
