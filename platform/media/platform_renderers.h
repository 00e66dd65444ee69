#pragma once
// The platform's own renderers, which the graph picks when a movie is shown
// in the window or heard without the engine's renderers:
// - the window video renderer takes 32-bit RGB frames and shows them in the
//   window layer's video overlay (IVideoWindow places and shows it,
//   IBasicVideo gives the frame size);
// - the audio renderer streams PCM through a looping buffer of a sound
//   device of its own (IBasicAudio in hundredths of a decibel).
// Frames and samples shorter than their format says are dropped.

#include <functional>

#include "platform/media/graph_interfaces.h"

namespace platform::media {

inline constexpr CLSID CLSID_WindowVideoRenderer = {0x6D656443, 0x0010, 0x4D46, {0x80, 0, 0, 0, 0, 0, 0, 0x10}};
inline constexpr CLSID CLSID_PlatformAudioRenderer = {0x6D656443, 0x0011, 0x4D46, {0x80, 0, 0, 0, 0, 0, 0, 0x11}};

// New renderers holding one reference for the caller.
IBaseFilter* CreateWindowVideoRenderer();
IBaseFilter* CreatePlatformAudioRenderer();

// Puts both into the registry the graph searches when it renders a stream,
// and has the graphs' event notices posted to the window layer's queue.
// Calling it again changes nothing.
void RegisterPlatformRenderers();

// Tests: called on the streaming thread with each sample that reaches an
// audio renderer made here, before the renderer takes it, so a hook that
// waits holds the sample back. An empty hook ends the watching.
using AudioSampleHook = std::function<void(IMediaSample* sample)>;
void SetAudioSampleHook(AudioSampleHook hook);

} // namespace platform::media
