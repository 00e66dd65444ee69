// A scripted page in the default face: name, two pieces revealed in turn and
// the wait item once the text is complete, drawn frame by frame into a GUI
// surface and saved as PNG to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/text/utf8.h"
#include "tests/gui/textwindow/text_window_test_support.h"

namespace {

using namespace textwindow_test;

class TextWindowPageTest : public TextWindowHubTest {};

TEST_F(TextWindowPageTest, ScriptedPageCapture) {
    CLogManager* log = new CLogManager(8);
    CTextWindowProbe window{smart_ptr<ILogManager>(log)};
    window.SetPosition(20, 300);
    window.SetWindowImage(FilledImage(600, 160, true, 0xC0203060u), interface_ptr<CImage>(), 0);
    window.SetNameWindowImage(FilledImage(140, 32, true, 0xE0405080u), interface_ptr<CImage>(), 0);
    window.SetNameRect(RECT{8, 4, 132, 28}, 8, -36, 3);
    window.SetTextRect(RECT{16, 16, 584, 150});
    window.SetWaitItem(FillPart(FilledImage(64, 16, true, 0xFFFFC040u), RECT{0, 0, 16, 8}, 0xFF40C0FFu), 568, 136, 16,
                       16, 120);
    CTextWindowText& tmpl = *window.GetTemplateText();
    tmpl.charTime = 30;
    tmpl.fadeTime = 150;
    tmpl.textImage->SetTextSize(22, 11);
    tmpl.textImage->SetCellSize(26, 12);
    tmpl.textImage->SetDrawFlags(TextDrawFlags::Smooth | TextDrawFlags::Shadow);

    window.SetName(u"アリス");
    window.SetText(u"「吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。");
    window.UpdateText();
    window.SetText(u"何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。」");
    window.UpdateText();
    ASSERT_EQ(window.Blocks().size(), 2u);
    window.ShowWaitItem(1);

    CMemoryImage surface;
    ASSERT_EQ(surface.CreateWithFormat(640, 480, PixelFormat::A8R8G8B8), 1);
    std::uint64_t t = 0;
    std::uint64_t finishedAt = 0;
    for (; t < 10000 && finishedAt == 0; t += 16) {
        SetTime(t);
        window.Update(t);
        surface.FillRect(0xFF000000u, nullptr);
        window.Draw(surface);
        if (t == 800) {
            const std::string path = ::testing::TempDir() + "text_window_page_reveal.png";
            EXPECT_TRUE(surface.SavePng(platform::text::Utf8ToUtf16(path).c_str(), nullptr, 0));
        }
        if (window.IsTextFinished() != 0)
            finishedAt = t;
    }
    ASSERT_NE(finishedAt, 0u);
    // The second piece starts once the first's last character begins its
    // fade and ends when its own last one has faded in.
    const std::uint64_t chars = window.CountCharacters(1);
    EXPECT_GE(finishedAt, chars * 30 + 150 + 2 * 150);
    EXPECT_LE(finishedAt, chars * 30 + 150 + 2 * 150 + 3 * 16);
    SetTime(t + 200);
    window.Update(t + 200);
    surface.FillRect(0xFF000000u, nullptr);
    window.Draw(surface);
    const std::string path = ::testing::TempDir() + "text_window_page.png";
    EXPECT_TRUE(surface.SavePng(platform::text::Utf8ToUtf16(path).c_str(), nullptr, 0));
    std::printf("text window page saved to %s\n", path.c_str());

    // The page reaches the backlog in one entry.
    window.ClearText(1);
    ASSERT_EQ(log->GetCount(), 1u);
    CLogItem item;
    log->GetItem(0, item);
    EXPECT_EQ(item.GetName(), u"アリス");
    EXPECT_EQ(item.GetText().size(), 34u + 37u);
}

} // namespace
