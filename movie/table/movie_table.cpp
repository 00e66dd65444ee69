// CMovieTable: loading and releasing numbered movies, their control and
// placement, the frame step and the layers' frame calls.
#include "movie/table/movie_table.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "core/errors/exception.h"
#include "core/math/saturating_truncate.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/device/format_maps.h"
#include "graphics/images/offscreen_image.h"
#include "graphics/resources/resource_factory.h"
#include "graphics/resources/texture.h"
#include "image/surface/image.h"
#include "movie/player/movie_player.h"

namespace {

// Asks the player through the shared record; a cleared record answers 0.
class CMovieFrameCall : public IMovieCall {
public:
    enum class Kind { Ready, Acknowledge };

    // Holds the shared record and not the player, so a call can outlive its movie: RemoveAt clears
    // the record's player, and Invoke then answers 0.
    CMovieFrameCall(std::shared_ptr<MoviePlayerLink> link, Kind kind) : m_link(std::move(link)), m_kind(kind) {}

    std::uint32_t Invoke() override {
        CMoviePlayer* player = m_link != nullptr ? m_link->player : nullptr;
        if (player == nullptr) {
            m_last = 0;
        } else if (m_kind == Kind::Ready) {
            m_last = static_cast<std::uint32_t>(player->IsFrameReady());
        } else {
            player->AcknowledgeFrame();
            m_last = 0;
        }
        return m_last;
    }
    std::uint32_t GetLastResult() override { return m_last; }

private:
    std::shared_ptr<MoviePlayerLink> m_link;
    Kind m_kind;
    std::uint32_t m_last = 0;
};

CMovieManager* ContextMovieManager() {
    CSystemContext* context = GetSystemContext();
    return context != nullptr ? context->m_movieManager.GetPointer() : nullptr;
}

CDirect3DDevice* ContextGraphicsDevice() {
    CSystemContext* context = GetSystemContext();
    return context != nullptr ? context->m_graphicsDevice.GetPointer() : nullptr;
}

// A screen size of 0 would divide by 0: such an axis is not scaled.
float AxisFactor(float span, std::uint32_t screen) {
    return screen != 0 ? span / static_cast<float>(screen) : 1.0f;
}

// Scripts give any 32-bit place and size: scaled, they stay in range.
std::int32_t ScaledUnits(std::int32_t value, float factor) {
    return SaturatingTruncate<std::int32_t>(static_cast<float>(value) * factor);
}

} // namespace

CMovieTable::~CMovieTable() {
    while (!m_items.empty())
        RemoveAt(m_items.begin());
    // The engine's end: nothing of a released movie may run past it.
    if (CMovieManager* manager = ContextMovieManager())
        manager->FinishClosed();
}

MovieItem* CMovieTable::Find(std::uint32_t number) {
    for (MovieItem& item : m_items)
        if (item.number == number)
            return &item;
    return nullptr;
}

const MovieItem* CMovieTable::FindItem(std::uint32_t number) const {
    for (const MovieItem& item : m_items)
        if (item.number == number)
            return &item;
    return nullptr;
}

CMoviePlayer* CMovieTable::GetPlayer(std::uint32_t number) {
    MovieItem* item = Find(number);
    return item != nullptr ? item->player.GetPointer() : nullptr;
}

void CMovieTable::RemoveAt(std::list<MovieItem>::iterator it) {
    // The item leaves the list first, so nothing reached from the releases
    // below finds it half torn down.
    MovieItem item = std::move(*it);
    m_items.erase(it);
    // Frame calls handed out by GetMovieImage and callbacks queued in Update share this record;
    // clearing it before the releases keeps them from reaching a player that is going away.
    if (item.link != nullptr)
        item.link->player = nullptr;
    item.callback.Release();
    item.target.Release();
    item.player.Release();
}

// Opens a movie under a number, which it frees first: even a load that fails leaves the old movie
// of that number gone. The new item joins the list only once everything has succeeded; on an
// earlier return the local item goes out of scope and gives up its player and target.
std::uint32_t CMovieTable::LoadMovie(std::uint32_t number, const std::u16string& name, std::uint32_t mode) {
    ReleaseMovie(number);
    if (name.empty())
        return 0;
    MovieItem item;
    item.number = number;
    std::uint32_t flags = 0;
    switch (mode) {
    case kWindowMovie:
        flags = MovieOpenFlags::FileSource;
        break;
    case kImageMovie:
        flags = MovieOpenFlags::FileSource | MovieOpenFlags::SurfaceRenderer;
        break;
    case kTextureMovie:
        flags = MovieOpenFlags::FileSource | MovieOpenFlags::TextureRenderer;
        break;
    default:
        return 0;
    }
    CMovieManager* manager = ContextMovieManager();
    if (manager == nullptr)
        return 0;
    CMoviePlayer* opened = manager->OpenMovie(name.c_str(), flags);
    if (opened == nullptr)
        return 0;
    item.player.Attach(opened);
    std::uint32_t width = 0, height = 0;
    opened->GetVideoSize(&width, &height);
    item.width = static_cast<std::int32_t>(width);
    item.height = static_cast<std::int32_t>(height);

    // Only movies drawn into a picture need the device; a window movie loads without one.
    if (mode != kWindowMovie) {
        CDirect3DDevice* device = ContextGraphicsDevice();
        CResourceFactory* factory = device != nullptr ? device->GetResourceFactory() : nullptr;
        if (factory == nullptr)
            return 0;
        const D3DFORMAT format = PixelFormatToD3DFormat(opened->GetPixelFormat());
        // Both kinds of target are kept as their common base, and GetMovieImage and
        // GetMovieTexture later ask it for the interface they need. SetMovieWindow and OnNotify
        // take a non-empty target to mean that the movie has no window to place.
        CRefObject* target = nullptr;
        if (mode == kImageMovie) {
            if (COffscreenImage* image = factory->CreateImageWithFormat(width, height, format, true))
                target = static_cast<CRefObject*>(image);
        } else if (CTexture* texture = factory->CreateTextureWithFormat(width, height, format, 1, false)) {
            target = static_cast<CRefObject*>(texture);
        }
        if (target == nullptr)
            return 0;
        item.target.Attach(target);
        opened->SetRenderTarget(target);
    }
    item.link = std::make_shared<MoviePlayerLink>();
    item.link->player = opened;
    m_items.push_back(std::move(item));
    Forward(name);
    return 1;
}

std::uint32_t CMovieTable::ReleaseMovie(std::uint32_t number) {
    for (auto it = m_items.begin(); it != m_items.end(); ++it)
        if (it->number == number) {
            RemoveAt(it);
            return 1;
        }
    return 0;
}

void CMovieTable::ApplyPanAndVolume(MovieItem& item) {
    // SetPan, SetVolume and SetMute reach only the players in the list at that time, so each play
    // applies the stored values for movies loaded since. Muting sends 0 and leaves m_volume as it
    // was.
    item.player->SetPan(m_pan);
    item.player->SetVolume(m_mute != 0 ? 0u : static_cast<std::uint32_t>(m_volume));
}

std::int32_t CMovieTable::PlayMovie(std::uint32_t number, std::uint32_t loop) {
    MovieItem* item = Find(number);
    if (item == nullptr)
        return 0;
    // A callback left from an earlier play must not fire at the end of this one.
    item->callback.Release();
    ApplyPanAndVolume(*item);
    return item->player->Play(loop);
}

std::int32_t CMovieTable::PlayMovieWithCallback(std::uint32_t number, const smart_ptr<IEffectCallback>& callback) {
    MovieItem* item = Find(number);
    if (item == nullptr)
        return 0;
    // The caller may pass the item's own callback, which is then left alone.
    if (&callback != &item->callback)
        item->callback = callback;
    ApplyPanAndVolume(*item);
    // Not looped, because Update runs the callback once the player no longer reports that it is
    // playing.
    return item->player->Play(0);
}

std::int32_t CMovieTable::StopMovie(std::uint32_t number) {
    MovieItem* item = Find(number);
    if (item == nullptr)
        return 0;
    // Dropped before the stop; otherwise the next Update would find the movie not playing and run
    // the callback.
    item->callback.Release();
    return item->player->Stop();
}

std::uint32_t CMovieTable::SeekMovie(std::uint32_t number, std::uint32_t milliseconds) {
    MovieItem* item = Find(number);
    if (item == nullptr)
        return 0;
    item->player->Seek(milliseconds);
    return 1;
}

std::uint32_t CMovieTable::GetMovieTime(std::uint32_t number) {
    MovieItem* item = Find(number);
    return item != nullptr ? item->player->GetLength() : 0;
}

// Turns a place and size in the game's screen units into display units. In full screen the corner
// of m_destinationRect is added: with a rectangle from 240 to 1680 and a screen width of 640, the
// factor is 1440 / 640 = 2.25, and x = 100 becomes 225 + 240 = 465. In a window the factor comes
// from the window's size and nothing is added.
void CMovieTable::ScaleToScreen(const DisplaySettings& settings, std::int32_t x, std::int32_t y, std::int32_t width,
                                std::int32_t height, POINT* position, SIZE* size) {
    float horizontal = 0.0f, vertical = 0.0f;
    std::int32_t left = 0, top = 0;
    if (settings.m_fullScreen != 0) {
        const RECT& d = settings.m_destinationRect;
        horizontal = AxisFactor(static_cast<float>(d.right - d.left), settings.m_screenWidth);
        vertical = AxisFactor(static_cast<float>(d.bottom - d.top), settings.m_screenHeight);
        left = d.left;
        top = d.top;
    } else {
        horizontal = AxisFactor(static_cast<float>(settings.m_windowWidth), settings.m_screenWidth);
        vertical = AxisFactor(static_cast<float>(settings.m_windowHeight), settings.m_screenHeight);
    }
    position->x = SaturatingSum(ScaledUnits(x, horizontal), left);
    position->y = SaturatingSum(ScaledUnits(y, vertical), top);
    size->cx = ScaledUnits(width, horizontal);
    size->cy = ScaledUnits(height, vertical);
}

std::uint32_t CMovieTable::SetMovieWindow(std::uint32_t number, const POINT* position, const SIZE* size) {
    MovieItem* item = Find(number);
    if (item == nullptr)
        return 0;
    // A movie that renders into an image or texture has no window to place; the call succeeds and
    // changes nothing.
    if (!item->target.IsEmpty())
        return 1;
    void* queried = nullptr;
    if (FAILED(item->player->QueryInterface(InterfaceId::MovieVideo, &queried)) || queried == nullptr)
        return 0;
    interface_ptr<CMoviePlayer> video;
    video.Attach(static_cast<CMoviePlayer*>(queried));

    const POINT at = position != nullptr ? *position : POINT{0, 0};
    SIZE extent{0, 0};
    bool fill = false;
    // Two negative sides, such as {-1, -1}, choose the fill mode of SetWindowRect. Otherwise one
    // non-zero side is enough for the size to be taken as given, so {320, 0} stays {320, 0}. No
    // size, or {0, 0}, means the movie's own.
    if (size != nullptr && size->cx < 0 && size->cy < 0) {
        fill = true;
    } else if (size != nullptr && (size->cx != 0 || size->cy != 0)) {
        extent = *size;
    } else {
        std::uint32_t width = 0, height = 0;
        video->GetVideoSize(&width, &height);
        extent = SIZE{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    }
    // Kept unscaled, so that OnNotify can scale the values again for new display settings. In the
    // fill case the size kept is 0 by 0, which makes OnNotify pass the movie over.
    item->x = at.x;
    item->y = at.y;
    item->width = extent.cx;
    item->height = extent.cy;

    DisplaySettings settings{};
    CDirect3DDevice* device = ContextGraphicsDevice();
    if (device != nullptr)
        device->GetDisplaySettings(&settings);
    POINT screenAt{};
    SIZE screenSize{};
    ScaleToScreen(settings, at.x, at.y, extent.cx, extent.cy, &screenAt, &screenSize);
    if (fill)
        video->SetWindowRect(1, &screenAt, nullptr);
    else
        video->SetWindowRect(0, &screenAt, &screenSize);
    return 1;
}

// Gives out the movie's image and the two calls on its player. For an unknown number the image is
// empty and both calls are left as they were; a movie without a target sets the calls but still
// gives no image, so a caller has to go by the image.
void CMovieTable::GetMovieImage(interface_ptr<CImage>& image, std::uint32_t number, smart_ptr<IMovieCall>& ready,
                                smart_ptr<IMovieCall>& acknowledge) {
    image.Release();
    MovieItem* item = Find(number);
    if (item == nullptr)
        return;
    void* queried = nullptr;
    if (FAILED(item->player->QueryInterface(InterfaceId::MovieVideo, &queried)) || queried == nullptr)
        return;
    // The query only tests for support; the calls go through the item's link, so the reference is
    // given back at once.
    static_cast<CMoviePlayer*>(queried)->Release();
    ready.Reset(new CMovieFrameCall(item->link, CMovieFrameCall::Kind::Ready));
    acknowledge.Reset(new CMovieFrameCall(item->link, CMovieFrameCall::Kind::Acknowledge));
    if (item->target.IsEmpty())
        return;
    void* asImage = nullptr;
    if (SUCCEEDED(item->target->QueryInterface(InterfaceId::Image, &asImage)) && asImage != nullptr)
        image.Attach(static_cast<CImage*>(asImage));
}

void CMovieTable::GetMovieTexture(interface_ptr<CTextureBase>& texture, std::uint32_t number) {
    texture.Release();
    MovieItem* item = Find(number);
    if (item == nullptr || item->target.IsEmpty())
        return;
    void* queried = nullptr;
    if (SUCCEEDED(item->target->QueryInterface(InterfaceId::AnyTexture, &queried)) && queried != nullptr)
        texture.Attach(static_cast<CTextureBase*>(queried));
}

std::int32_t CMovieTable::PauseMovie(std::uint32_t number) {
    MovieItem* item = Find(number);
    return item != nullptr ? item->player->TogglePause() : 0;
}

std::int32_t CMovieTable::IsMoviePlaying(std::uint32_t number) {
    MovieItem* item = Find(number);
    return item != nullptr ? item->player->IsPlaying() : 0;
}

std::uint32_t CMovieTable::Update() {
    // A movie stopped since the last frame is rewound and cued beside this
    // one; one released meanwhile was never rewound.
    for (MovieItem& item : m_items)
        item.player->PostDueRewind();
    // Released movies whose teardown has ended let go of their pictures here.
    if (CMovieManager* manager = ContextMovieManager())
        manager->CollectClosed();
    // Each is dropped before any runs, and they run after the walk, so a
    // callback that reaches the table again finds a settled list. One whose
    // movie an earlier callback released goes with its movie.
    std::vector<std::pair<std::shared_ptr<MoviePlayerLink>, smart_ptr<IEffectCallback>>> due;
    for (MovieItem& item : m_items) {
        if (item.callback.IsEmpty() || item.player->IsPlaying() != 0)
            continue;
        due.emplace_back(item.link, item.callback);
        // A callback is good for one run. With the slot emptied now, one that an invoked callback
        // sets through PlayMovieWithCallback is not lost and waits for a later frame.
        item.callback.Release();
    }
    // If movies 1 and 2 end in the same frame and the callback of 1 releases 2, the record of 2
    // has a null player by its turn, and its callback is skipped.
    for (const auto& [link, callback] : due)
        if (link == nullptr || link->player != nullptr)
            callback->Invoke();
    return 1;
}

std::uint32_t CMovieTable::StopAll() {
    // Unlike StopMovie, this releases the movies and frees their numbers; their waiting callbacks
    // go with them and do not run.
    while (!m_items.empty())
        RemoveAt(m_items.begin());
    return 1;
}

std::uint32_t CMovieTable::SetMute(std::int32_t flag) {
    // m_volume is not touched, so turning the sound on again brings the volume back: a stored 700
    // is sent as 0 on muting and as 700 afterwards.
    for (MovieItem& item : m_items)
        item.player->SetVolume(flag != 0 ? 0u : static_cast<std::uint32_t>(m_volume));
    m_mute = flag != 0 ? 1 : 0;
    return 1;
}

std::uint32_t CMovieTable::SetVolume(std::int32_t volume) {
    // While muted only the stored volume changes; a later SetMute(0) hands it to the players.
    if (m_mute == 0)
        for (MovieItem& item : m_items)
            item.player->SetVolume(static_cast<std::uint32_t>(volume));
    m_volume = volume < 0 ? 0 : (volume > 1000 ? 1000 : volume);
    return 1;
}

std::uint32_t CMovieTable::SetPan(std::int32_t pan) {
    for (MovieItem& item : m_items)
        item.player->SetPan(pan);
    if (pan < -1000 || pan > 1000)
        return 0;
    m_pan = pan;
    return 1;
}

void CMovieTable::OnAttach(CDeviceListenerList*, CDirect3DDevice*) {}

void CMovieTable::OnDetach(CDeviceListenerList*) {}

// Places the window movies again for the device's current settings, starting from the unscaled
// values in each item so that repeated changes do not add up.
void CMovieTable::OnNotify(CDirect3DDevice* owner) {
    DisplaySettings settings{};
    if (owner != nullptr)
        owner->GetDisplaySettings(&settings);
    for (MovieItem& item : m_items) {
        // Passes over movies that render into a target and those with a side of 0, the ones in
        // fill mode among them.
        if (!item.target.IsEmpty() || item.width == 0 || item.height == 0)
            continue;
        void* queried = nullptr;
        if (FAILED(item.player->QueryInterface(InterfaceId::MovieVideo, &queried)) || queried == nullptr)
            continue;
        interface_ptr<CMoviePlayer> video;
        video.Attach(static_cast<CMoviePlayer*>(queried));
        POINT at{};
        SIZE extent{};
        ScaleToScreen(settings, item.x, item.y, item.width, item.height, &at, &extent);
        video->SetWindowRect(0, &at, &extent);
    }
}

IMovieImageSource& GetHubMovieSource() {
    // Callers get a reference and have no null to test for, so a missing hub is reported by
    // throwing.
    CInterfaceHub* hub = GetInterfaceHub();
    if (hub == nullptr)
        throw smart_ptr_exception(1);
    return *hub->GetMovieTable();
}
