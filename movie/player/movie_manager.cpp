// CMovieManager: opening players, the list of open ones and the calls that
// reach all of them; CMovieObjectManager.
#include <mutex>
#include <new>

#include "files/file/file_callbacks.h"
#include "graphics/device/direct3d_device.h"
#include "movie/player/movie_player.h"
#include "movie/splitters/splitter_classes.h"
#include "platform/media/codecs/system_codecs.h"
#include "platform/media/filter_registry.h"
#include "platform/media/platform_renderers.h"

namespace {

// Gives movies the devices, callbacks and registered classes they need, and owns the players until
// they are deleted. The setters store values that OpenMovie gathers into the parameters for a new
// player's graph, so they must be called before the movie that needs them is opened. An opened
// player stays in one list until it is removed; a closed one waits in a second list while its
// graph work is pending. That second list is swept without waiting at each open and close, and
// emptied with waiting when the manager goes. The object manager below likewise deletes what its
// own list still holds.
void RegisterMovieClassesOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::media::RegisterFilterGraphClasses();
        platform::media::RegisterPlatformRenderers();
        RegisterMovieSplitterClasses();
    });
}

} // namespace

CMovieManager::CMovieManager(platform::window::HWND owner, std::uint32_t screenWidth, std::uint32_t screenHeight)
    : m_ownerWindow(owner), m_screenWidth(screenWidth), m_screenHeight(screenHeight) {
    RegisterMovieClassesOnce();
    // The platform's splitters and decoders; registering them again changes
    // nothing, and tests may have taken them out since the last manager.
    platform::media::RegisterSystemCodecs();
    // These callbacks serve until SetFileCallbacks replaces them.
    GetWin32ReadCallbacks(&m_callbacks);
}

CMovieManager::~CMovieManager() {
    // Each player leaves the list before it is torn down, so the list never holds a deleted
    // pointer. It is detached before its graph is released, as the manager is going away. Players
    // already closed come last, and deleting them can block.
    while (!m_players.empty()) {
        CMoviePlayer* player = m_players.front();
        m_players.pop_front();
        player->DetachManager();
        player->ReleaseGraph();
        delete player;
    }
    FinishClosed();
}

std::int32_t CMovieManager::SetGraphicsDevice(CDirect3DDevice* device) {
    m_graphicsDevice = device;
    return 1;
}

std::int32_t CMovieManager::SetDirectSound(platform::audio::IDirectSound8* directSound) {
    m_directSound = directSound;
    return 1;
}

// The table is copied, so the caller's need not outlive the call. Null goes back to the Win32 read
// callbacks.
std::int32_t CMovieManager::SetFileCallbacks(const FileIoCallbacks* callbacks) {
    if (callbacks != nullptr)
        m_callbacks = *callbacks;
    else
        GetWin32ReadCallbacks(&m_callbacks);
    return 1;
}

std::int32_t CMovieManager::SetScreenSize(std::uint32_t width, std::uint32_t height) {
    m_screenWidth = width;
    m_screenHeight = height;
    return 1;
}

// Settles flags that exclude each other, and the order of the tests matters. Sound-only with
// video-only cancels both first, so a renderer flag given with the pair survives. Sound-only alone
// then drops both renderer flags, and if both renderers are still set, the texture renderer wins.
std::uint32_t CMovieManager::ResolveOpenFlags(std::uint32_t flags) {
    using namespace MovieOpenFlags;
    if ((flags & SoundOnly) != 0 && (flags & VideoOnly) != 0)
        flags &= ~(SoundOnly | VideoOnly);
    if ((flags & SoundOnly) != 0 && (flags & SurfaceRenderer) != 0)
        flags &= ~SurfaceRenderer;
    if ((flags & SoundOnly) != 0 && (flags & TextureRenderer) != 0)
        flags &= ~TextureRenderer;
    if ((flags & SurfaceRenderer) != 0 && (flags & TextureRenderer) != 0)
        flags &= ~SurfaceRenderer;
    return flags;
}

CMoviePlayer* CMovieManager::OpenMovie(const char16_t* name, std::uint32_t flags) {
    // Frees closed players whose work has ended before another one is built.
    CollectClosed();
    MovieOpenParams params;
    params.flags = ResolveOpenFlags(flags);
    params.graphicsDevice = m_graphicsDevice;
    params.d3dDevice = m_graphicsDevice != nullptr ? m_graphicsDevice->GetD3DDevice() : nullptr;
    params.directSound = m_directSound;
    // The pointer is to the manager's own member, not to a copy made for this movie.
    params.callbacks = &m_callbacks;
    auto* player = new (std::nothrow) CMoviePlayer(this, m_ownerWindow);
    if (player == nullptr)
        return nullptr;
    // Any result but S_OK counts as failure, other success codes included. The player is not in
    // the list yet, so it is only detached and deleted, and the caller gets null.
    if (player->BuildGraph(name, params) != S_OK) {
        player->DetachManager();
        delete player;
        return nullptr;
    }
    m_players.push_back(player);
    return player;
}

// Reaches only the players in the open list; those closed and waiting for deletion are left alone.
std::int32_t CMovieManager::PauseAll() {
    for (CMoviePlayer* player : m_players)
        player->Suspend();
    return 1;
}

std::int32_t CMovieManager::ResumeAll() {
    for (CMoviePlayer* player : m_players)
        player->Resume();
    return 1;
}

// Only unlinks the player and does not delete it; a player that is not listed changes nothing.
void CMovieManager::Remove(CMoviePlayer* player) {
    m_players.remove(player);
}

// Takes over the player, which the manager deletes later. The sweep runs before the player is
// added, so this call never deletes the one it was given, even if its work is already done.
void CMovieManager::AddClosed(CMoviePlayer* player) {
    CollectClosed();
    m_closed.push_back(player);
}

// Never waits for graph work: a player that is still busy is skipped and looked at again in a
// later sweep.
void CMovieManager::CollectClosed() {
    for (auto it = m_closed.begin(); it != m_closed.end();) {
        if ((*it)->HasPendingGraphWork()) {
            ++it;
            continue;
        }
        delete *it;
        // erase returns the next element, so the iterator is not advanced here as it is for a
        // skipped player.
        it = m_closed.erase(it);
    }
}

// Unlike CollectClosed, this takes every player, busy or not, and so can block.
void CMovieManager::FinishClosed() {
    while (!m_closed.empty()) {
        CMoviePlayer* player = m_closed.front();
        m_closed.pop_front();
        // Its destructor waits for the posted teardown.
        delete player;
    }
}

CMovieObjectManager::CMovieObjectManager(CDirect3DDevice* graphicsDevice, CSoundDevice* soundDevice)
    : m_graphicsDevice(graphicsDevice), m_soundDevice(soundDevice) {
    GetWin32ReadCallbacks(&m_callbacks);
}

// Deletes every object still listed, so pointers to them must not be used after the manager is
// gone.
CMovieObjectManager::~CMovieObjectManager() {
    for (CRefObject* object : m_objects)
        delete object;
    m_objects.clear();
}

std::int32_t CMovieObjectManager::SetFileCallbacks(const FileIoCallbacks* callbacks) {
    if (callbacks != nullptr)
        m_callbacks = *callbacks;
    else
        GetWin32ReadCallbacks(&m_callbacks);
    return 1;
}
