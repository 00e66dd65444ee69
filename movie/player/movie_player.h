#pragma once
// CMovieManager opens movies and keeps the list of open players;
// CMoviePlayer is one open movie on its own filter graph. A player is an
// engine object counted by its holders: the last Release closes it, which
// takes it out of its manager's list and tears the graph down.
// CMovieObjectManager only holds the devices and callbacks start-up gives it.
//
// movie_player.cpp holds the player's graph building and control,
// movie_manager.cpp the manager and the object manager.
//
// The table calls players on the game thread; graph notices (OnGraphEvent),
// PauseAll and ResumeAll come from the user-interface thread, so every change
// of a player's state word is one atomic read-modify-write.
//
// Play and Stop change the state word at once and leave the graph's start,
// stop, rewind and first-frame cue to the players' graph thread
// (graph_work.h), so that no frame waits for the graph's threads or a
// decoder: the start and the stop are posted there, the rewind when the
// table's frame step or the player's next control call asks for it, and
// dropped when the player goes first. Calls that come after those follow
// them on that thread; a seek, whose answer is the graph's, waits for them.
//
// The last Release of a player with a manager does not wait for the graph
// either: the player leaves the manager's list and the live players at once,
// and its graph's stop and teardown are posted behind its other calls. The
// manager keeps the closed player until that has run and deletes it on the
// game thread (its next open, the table's frame step, or its end, which
// waits), so the render target the player holds goes there too.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "core/io/file_io_callbacks.h"
#include "core/memory/ref_object.h"
#include "movie/player/graph_work.h"
#include "platform/media/graph_interfaces.h"
#include "platform/types.h"
#include "platform/window/window.h"

class CDirect3DDevice;
class CMovieManager;
class IDirect3DDevice9;
class CSoundDevice;
class IVideoSink;
class ILockable;
namespace platform::audio {
class IDirectSound8;
}

namespace InterfaceId {
inline constexpr std::uint32_t MovieBase = 0x3010000;
// A player with a video window (or a video sink).
inline constexpr std::uint32_t MovieVideo = 0x3010001;
inline constexpr std::uint32_t MoviePlayer = 0x3010021;
} // namespace InterfaceId

// The flags of CMovieManager::OpenMovie.
namespace MovieOpenFlags {
inline constexpr std::uint32_t SoundOnly = 0x10000;
inline constexpr std::uint32_t VideoOnly = 0x20000;
inline constexpr std::uint32_t SurfaceRenderer = 0x100000;
inline constexpr std::uint32_t TextureRenderer = 0x200000;
inline constexpr std::uint32_t SoundRenderer = 0x800000;
inline constexpr std::uint32_t FileSource = 0x1000000;
} // namespace MovieOpenFlags

// The message every graph notifies its owner window with.
inline constexpr std::uint32_t kMovieGraphNotifyMessage = 0x1401;

// What OpenMovie hands BuildGraph. The pointers are borrowed.
struct MovieOpenParams {
    std::uint32_t flags = 0;
    CDirect3DDevice* graphicsDevice = nullptr;
    IDirect3DDevice9* d3dDevice = nullptr;
    platform::audio::IDirectSound8* directSound = nullptr;
    const FileIoCallbacks* callbacks = nullptr;
};

class CMoviePlayer : public CRefObject {
public:
    // State bits.
    static constexpr std::uint32_t kOpen = 0x1;
    static constexpr std::uint32_t kPlaying = 0x2;
    static constexpr std::uint32_t kPaused = 0x4;
    static constexpr std::uint32_t kLoop = 0x8;
    static constexpr std::uint32_t kFullScreen = 0x100;
    static constexpr std::uint32_t kHasAudio = 0x400;
    static constexpr std::uint32_t kHasVideo = 0x800;

    // Count 1, not open; the manager may be null.
    CMoviePlayer(CMovieManager* manager, platform::window::HWND owner);
    ~CMoviePlayer() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    std::int32_t Destroy() override;

    // Takes the player out of its manager's list and deletes it; 1.
    virtual std::int32_t Close();
    virtual std::int32_t Play(std::uint32_t loop);
    virtual std::int32_t Stop();
    virtual std::int32_t IsPlaying();
    virtual std::int32_t TogglePause();
    virtual std::int32_t SeekForward(std::uint32_t milliseconds);
    virtual std::int32_t SeekBackward(std::uint32_t milliseconds);
    virtual std::int32_t Seek(std::uint32_t milliseconds);
    virtual std::int32_t SetPan(std::int32_t pan);
    virtual std::int32_t SetVolume(std::uint32_t volume);
    virtual std::uint32_t GetLength();
    virtual std::int64_t GetLength100ns();
    virtual std::int32_t GetVideoSize(std::uint32_t* width, std::uint32_t* height);
    virtual std::int32_t HasVideo();
    virtual std::int32_t HasAudio();
    virtual std::int32_t SetWindowRect(std::uint32_t fill, const POINT* position, const SIZE* size);
    virtual std::int32_t SetFullScreen(std::uint32_t on);
    virtual std::uint32_t GetPixelFormat();
    virtual std::int32_t SetRenderTarget(CRefObject* target);
    virtual std::uint32_t WaitFrame(std::uint32_t milliseconds);
    virtual std::int32_t IsFrameReady();
    virtual void AcknowledgeFrame();
    virtual std::int32_t SeekRelative(std::int64_t delta);
    virtual std::int32_t SeekAbsolute(std::int64_t position);
    virtual std::int32_t SetRate(double rate);
    virtual std::int32_t SetBalanceRaw(std::int32_t balance);
    virtual std::int32_t SetVolumeRaw(std::int32_t volume);
    virtual std::int32_t Suspend();
    virtual std::int32_t Resume();

    // S_OK, or the failure that ended the build (the graph is then gone).
    HRESULT BuildGraph(const char16_t* name, const MovieOpenParams& params);
    // Stops the graph and releases everything it holds; state 0.
    void ReleaseGraph();
    // Posts the rewind and cue a stop left due; the table's frame step calls
    // it, so a stopped movie shows its first frame from the next frame on.
    void PostDueRewind();
    // Posts what is due and waits until the graph thread has run all of it.
    void FinishGraphWork();
    // True while a call posted to the graph thread has not run to its end.
    bool HasPendingGraphWork() const { return m_work.Busy(); }
    // For message 0x1401: drains the graph of the player in lParam and acts
    // on the end of the movie; 1. Any other message: 0.
    static std::int32_t OnGraphEvent(platform::window::HWND window, std::uint32_t message,
                                     platform::window::WPARAM wParam, platform::window::LPARAM lParam);

    std::uint32_t GetState() const { return m_state.load(); }
    const RECT& GetWindowRect() const { return m_windowRect; }
    // Borrowed; null once the graph is released. Tests choose its clock.
    IGraphBuilder* GetGraph() const { return m_graph; }
    // Forgets the manager without touching its list (its teardown).
    void DetachManager() { m_manager = nullptr; }

    // Tests: what waits out the pause before a looping movie restarts (null
    // puts the plain sleep back).
    using LoopDelay = void (*)(std::uint32_t milliseconds);
    static void SetLoopDelayForTest(LoopDelay delay);

private:
    bool Is(std::uint32_t bits) const { return (m_state.load() & bits) == bits; }
    void SetBits(std::uint32_t bits) { m_state.fetch_or(bits); }
    void ClearBits(std::uint32_t bits) { m_state.fetch_and(~bits); }
    void DrainEvents();
    // Runs the graph call now when nothing is posted, else posts it behind
    // what is; m_controlLock is held.
    void ControlGraph(std::function<void()> call);
    void PostDueRewindLocked();
    // ReleaseGraph's teardown, on whatever thread runs it.
    void TearDownGraph();
    // The graph's own seek, in whatever order the caller keeps.
    std::int32_t SeekGraphTo(std::int64_t position);

    CMovieManager* m_manager;
    platform::window::HWND m_ownerWindow;
    OAHWND m_savedDrain = 0;
    std::atomic<std::uint32_t> m_state{0};
    // Held by Play, Stop and TogglePause and by a graph notice while it acts
    // on the end, so neither undoes what the other has just done.
    std::mutex m_controlLock;
    // A stop's rewind and cue, not yet posted (m_controlLock).
    bool m_rewindDue = false;
    std::int32_t m_videoWidth = 0;
    std::int32_t m_videoHeight = 0;
    RECT m_windowRect{};
    std::int64_t m_length = 0;
    IGraphBuilder* m_graph = nullptr;
    IMediaControl* m_control = nullptr;
    IMediaEventEx* m_events = nullptr;
    IVideoWindow* m_videoWindow = nullptr;
    IBasicAudio* m_basicAudio = nullptr;
    IBasicVideo* m_basicVideo = nullptr;
    IMediaSeeking* m_seeking = nullptr;
    // Not counted: the graph keeps the renderer alive.
    IVideoSink* m_videoSink = nullptr;
    // The sink's target, counted: a teardown on the graph thread then never
    // lets the last reference go.
    CRefObject* m_renderTarget = nullptr;
    // Declared last, so it goes first: none of its calls outlives the
    // interfaces above.
    CGraphWork m_work;
};

class CMovieManager {
public:
    // Registers the platform renderers and the engine's splitters once per
    // process.
    CMovieManager(platform::window::HWND owner, std::uint32_t screenWidth, std::uint32_t screenHeight);
    // Tears down and deletes the players still listed.
    ~CMovieManager();
    CMovieManager(const CMovieManager&) = delete;
    CMovieManager& operator=(const CMovieManager&) = delete;

    std::int32_t SetGraphicsDevice(CDirect3DDevice* device);
    std::int32_t SetDirectSound(platform::audio::IDirectSound8* directSound);
    // Null installs the plain file reading again.
    std::int32_t SetFileCallbacks(const FileIoCallbacks* callbacks);
    std::int32_t SetScreenSize(std::uint32_t width, std::uint32_t height);

    // A new player (count 1) at the end of the list, or null.
    CMoviePlayer* OpenMovie(const char16_t* name, std::uint32_t flags);
    // Flags with the conflicting bits taken out.
    static std::uint32_t ResolveOpenFlags(std::uint32_t flags);

    std::int32_t PauseAll();
    std::int32_t ResumeAll();

    // A closing player leaves the list.
    void Remove(CMoviePlayer* player);
    // A player closed by its last Release whose teardown is posted: kept
    // until that has run.
    void AddClosed(CMoviePlayer* player);
    // Deletes the closed players whose teardown has run; game thread.
    void CollectClosed();
    // Waits for every closed player's teardown and deletes them all.
    void FinishClosed();

    platform::window::HWND GetOwnerWindow() const { return m_ownerWindow; }
    std::uint32_t GetScreenWidth() const { return m_screenWidth; }
    std::uint32_t GetScreenHeight() const { return m_screenHeight; }
    CDirect3DDevice* GetGraphicsDevice() const { return m_graphicsDevice; }
    const FileIoCallbacks& GetFileCallbacks() const { return m_callbacks; }
    std::size_t GetPlayerCount() const { return m_players.size(); }

private:
    platform::window::HWND m_ownerWindow;
    std::uint32_t m_screenWidth;
    std::uint32_t m_screenHeight;
    CDirect3DDevice* m_graphicsDevice = nullptr;
    platform::audio::IDirectSound8* m_directSound = nullptr;
    FileIoCallbacks m_callbacks{};
    std::list<CMoviePlayer*> m_players;
    std::list<CMoviePlayer*> m_closed;
};

// Holds what start-up gives it until shutdown; nothing else uses it.
class CMovieObjectManager {
public:
    CMovieObjectManager(CDirect3DDevice* graphicsDevice, CSoundDevice* soundDevice);
    ~CMovieObjectManager();
    CMovieObjectManager(const CMovieObjectManager&) = delete;
    CMovieObjectManager& operator=(const CMovieObjectManager&) = delete;

    // Null installs the plain file reading again.
    std::int32_t SetFileCallbacks(const FileIoCallbacks* callbacks);
    const FileIoCallbacks& GetFileCallbacks() const { return m_callbacks; }
    CDirect3DDevice* GetGraphicsDevice() const { return m_graphicsDevice; }
    CSoundDevice* GetSoundDevice() const { return m_soundDevice; }

private:
    CDirect3DDevice* m_graphicsDevice;
    CSoundDevice* m_soundDevice;
    FileIoCallbacks m_callbacks{};
    std::list<CRefObject*> m_objects;
};
