#pragma once
// What the headless backend records and how tests steer it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/cursor_file.h"
#include "platform/window/window.h"

namespace platform::window::headless {

struct BoxRecord {
    HWND owner;
    std::u16string text;
    std::u16string caption;
    std::uint32_t type;
    std::int32_t answer;
};

struct WindowRecord {
    bool exists = false;
    bool visible = false;
    std::u16string title;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    RECT rect{};
    std::int32_t lastShowCommand = -1;
    std::uint32_t showCount = 0;
    std::uint32_t foregroundCount = 0;
    bool screenSaverAllowed = false;
};

struct FrameRecord {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool letterbox = false;
    std::vector<std::uint32_t> pixels;
};

// Answers are taken in order; when none is queued the handler (if set) gives
// the answer, else the box's default button is taken and the first line of
// its text is echoed to stderr.
void PushMessageBoxAnswer(std::int32_t answer);
void SetMessageBoxHandler(std::function<std::int32_t(const BoxRecord&)> handler);
std::vector<BoxRecord> MessageBoxes();
// The default button of a box type: the first, second or third button as the
// MB_DEFBUTTON bits say.
std::int32_t DefaultButton(std::uint32_t type);

WindowRecord Window();
std::uint32_t FrameCount();
// A message the window receives as if from the system once the frame count
// reaches `frame` (a key the player presses at that frame); each waits for
// the ones posted before it.
void PostAtFrame(std::uint32_t frame, std::uint32_t message, WPARAM wParam, LPARAM lParam);
FrameRecord LastFrame();

// The mode list; the current mode is the entry at currentIndex. Default: one
// mode of 1920 by 1080, 32 bits, 60 Hz.
void SetDisplayModes(const std::vector<DEVMODEW>& modes, std::size_t currentIndex);

// Moves the pointer to a client position; inside false means it left the
// window (a tracked leave then posts WM_MOUSELEAVE). Unlike SetCursorPos it
// posts no WM_MOUSEMOVE: tests post the moves they mean.
void SetPointer(std::int32_t x, std::int32_t y, bool inside);
std::int32_t CursorCounter();

// The cursor on screen: its shape (null: none was set or null was), how
// often one was set and whether the counter lets it show.
struct CursorRecord {
    std::shared_ptr<const CursorShape> shape;
    std::uint32_t setCount = 0;
    bool visible = true;
};
CursorRecord ShownCursor();
// The frame of the shown cursor after the time since it was set, at the
// file's rates, as the sdl backend animates it.
std::uint32_t ShownCursorFrame(std::uint64_t elapsedMilliseconds);

// Called on a thread other than the window's as SendMessageW posts its
// message, before it is posted: a test holds that thread there. Cleared by
// ShutdownWindowLayer.
void SetCrossThreadSendHook(std::function<void(std::uint32_t message)> hook);

// Clears records, answers, handler, modes and pointer; the window layer itself
// is reset by ShutdownWindowLayer.
void Reset();

} // namespace platform::window::headless
