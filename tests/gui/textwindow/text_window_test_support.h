#pragma once
// Shared pieces of the text-window tests: a hub with a frame timer the tests
// set and a loader that makes memory images, images of one colour, a sink
// that keeps every rectangle, and probes that reach the window's parts.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/hub/interface_hub.h"
#include "core/time/clock.h"
#include "files/loader/caching_loader.h"
#include "gui/textwindow/text_window.h"
#include "image/surface/memory_image.h"
#include "image/surface/update_rect_set.h"
#include "state/backlog/log_manager.h"

namespace textwindow_test {

// Blank images in memory; the test can make it give none.
class CMemoryLoader : public CCachingLoader {
public:
    interface_ptr<CImage>& CreateSurfaceImage(interface_ptr<CImage>& out, std::uint32_t width, std::uint32_t height,
                                              std::uint32_t alpha) override {
        ++created;
        out.Release();
        if (refuse)
            return out;
        auto* image = new CMemoryImage();
        image->Create(width, height, alpha);
        out.Attach(image);
        return out;
    }
    int created = 0;
    bool refuse = false;
};

inline interface_ptr<CImage> FilledImage(std::uint32_t width, std::uint32_t height, bool alpha, std::uint32_t argb) {
    auto* image = new CMemoryImage();
    image->Create(width, height, alpha ? 1 : 0);
    image->FillRect(argb, nullptr);
    interface_ptr<CImage> out;
    out.Attach(image);
    return out;
}

// The blenders round each channel down a little, even at full opacity.
inline ::testing::AssertionResult ColorNear(std::uint32_t actual, std::uint32_t expected) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((actual >> shift) & 0xFF);
        const int e = static_cast<int>((expected >> shift) & 0xFF);
        if (a - e > 6 || e - a > 6) {
            char text[64];
            std::snprintf(text, sizeof text, "%08X is not near %08X", actual, expected);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

inline interface_ptr<CImage> FillPart(interface_ptr<CImage> image, RECT rect, std::uint32_t argb) {
    image->FillRect(argb, &rect);
    return image;
}

class CRectRecorder : public IUpdateRectSet {
public:
    std::int32_t Clear() override {
        rects.clear();
        return 1;
    }
    std::int32_t Coalesce() override { return 1; }
    std::int32_t Add(const RECT* rect) override {
        if (rect != nullptr && rect->left < rect->right && rect->top < rect->bottom)
            rects.push_back(*rect);
        return 1;
    }
    std::int32_t GetBounds(RECT* out) override {
        static_cast<void>(out);
        return 0;
    }
    std::int32_t GetCount() override { return static_cast<std::int32_t>(rects.size()); }
    const RECT* GetRects() override { return rects.data(); }

    std::vector<RECT> rects;
};

inline std::string RectsText(const std::vector<RECT>& rects) {
    std::string s;
    for (const RECT& r : rects)
        s += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
             std::to_string(r.bottom) + ")";
    return s;
}

// A block that paints its record's colour over its size when drawn, so
// draw order shows in the pixels.
class CPaintedBlock : public CTextWindowBlock {
public:
    CPaintedBlock(const smart_ptr<CTextWindowText>& record, ITimer* timer, std::uint32_t argb, std::uint64_t total)
        : CTextWindowBlock(record, timer), m_argb(argb) {
        m_totalTime = total;
        SetKnownSize(8, 8);
    }
    std::uint32_t DrawBody(CImage& target) override {
        RECT r{m_x, m_y, m_x + 8, m_y + 8};
        target.FillRect(m_argb, &r);
        ++draws;
        return 1;
    }
    int draws = 0;

private:
    std::uint32_t m_argb;
};

class CCountingFinish : public ITextFinishCallback {
public:
    void Notify() override { ++count; }
    int count = 0;
};

// Reaches what the message operations will fill in.
class CTextWindowProbe : public CTextWindow {
public:
    explicit CTextWindowProbe(const smart_ptr<ILogManager>& log = smart_ptr<ILogManager>()) : CTextWindow(log, 7) {}

    CPaintedBlock* AddBlock(std::uint32_t charTime, std::uint32_t fadeTime, std::uint64_t totalTime, std::uint32_t argb,
                            ITimer* timer) {
        smart_ptr<CTextWindowText> record(new CTextWindowText());
        record->charTime = charTime;
        record->fadeTime = fadeTime;
        auto* block = new CPaintedBlock(record, timer, argb, totalTime);
        m_blocks.push_back(smart_ptr<CTextWindowBlock>(block));
        m_textState = 0;
        return block;
    }
    void SetFinish(const smart_ptr<ITextFinishCallback>& callback) { m_finishCallbacks = {callback}; }
    std::uint16_t TextState() const { return m_textState; }
    std::uint16_t FullRedraw() const { return m_fullRedraw; }
    std::uint32_t FrameColor() const { return m_frameColor; }
    std::uint32_t NameFrameColor() const { return m_nameFrameColor; }
    const interface_ptr<CImage>& FrameImage() const { return m_frameImage; }
    const interface_ptr<CImage>& FrameMask() const { return m_frameMask; }
    const std::vector<smart_ptr<CTextWindowBlock>>& Blocks() const { return m_blocks; }
    std::uint32_t Number() const { return m_number; }
};

// A registered hub with a frame timer and the memory loader.
class TextWindowHubTest : public ::testing::Test {
protected:
    TextWindowHubTest() {
        m_hub.m_timer.Reset(new CFrameStopwatch());
        m_loader = new CMemoryLoader();
        m_hub.m_loader.Reset(m_loader);
        m_hub.m_timer->SetElapsed(0);
    }
    void SetUp() override { ASSERT_EQ(GetInterfaceHub(), &m_hub); }

    // A new frame's time; the frame before it counts as shown, so a test
    // that draws nothing still sees its reveals run.
    void SetTime(std::uint64_t ms) {
        m_hub.m_timer->SetElapsed(ms);
        m_hub.m_shownFrames.fetch_add(1);
    }
    ITimer* Timer() { return m_hub.m_timer.GetPointer(); }

    CInterfaceHub m_hub;
    CMemoryLoader* m_loader;
};

} // namespace textwindow_test
