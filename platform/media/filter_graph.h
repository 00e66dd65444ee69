#pragma once
// The filter graph manager: the filters of one movie, their connections,
// their common state and clock, the event queue the player drains, and
// seeking and audio/video control passed on to the filters that serve them.
//
// It answers IGraphBuilder (with IFilterGraph), IMediaControl,
// IMediaEventEx (with IMediaEvent), IMediaEventSink for its filters,
// IMediaSeeking, IMediaFilter (to choose the clock), IBasicAudio,
// IBasicVideo and IVideoWindow. The last three are always answered; their
// calls go to the filters that expose them and fail without one.
//
// States change downstream first (renderers before their sources), so a
// source never delivers into a filter that is not ready, and a renderer
// waiting for a sample's time is freed before its source stops.
//
// EC_COMPLETE from the renderers is held back until every renderer of the
// graph has sent it, then queued once; other events are queued as sent.
//
// A run starts the clock only once every renderer holds what it plays
// first (a sample, or the end of its stream), so that no stream begins
// late: until then Run answers S_FALSE and GetState the running state with
// VFW_S_STATE_INTERMEDIATE, and a thread of the graph waits for the
// renderers. A renderer that has nothing after kGraphCueLimitMs holds the
// run no longer. On a clock that runs by itself a stream that starts from
// its beginning (after a stop or a seek) starts kGraphRunLead after the
// run: every filter is running by then.

#include "platform/media/graph_interfaces.h"
#include "platform/media/reference_clock.h"

namespace platform::media {

inline constexpr std::uint32_t kGraphCueLimitMs = 2000;
inline constexpr REFERENCE_TIME kGraphRunLead = 20 * kUnitsPerMillisecond;

// Announces a queued event to the window given through SetNotifyWindow:
// (window, message, 0, instance data). The playback layer ties it to the
// window layer's message posting; without a hook nothing is announced.
using GraphNotifyHook = void (*)(OAHWND window, std::int32_t message, LONG_PTR wParam, LONG_PTR lParam);
void SetGraphNotifyHook(GraphNotifyHook hook);

// A new graph manager with one reference, answered as IGraphBuilder.
IGraphBuilder* CreateFilterGraph();

} // namespace platform::media
