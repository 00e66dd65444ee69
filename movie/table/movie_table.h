#pragma once
// CMovieTable: the scripts' numbered movies. Each number holds one open
// player and, for movies the scene draws, the image or texture it renders
// into, the window placement in logical screen units and an optional stop
// callback run once in the frame after the movie stopped by itself.
//
// It is a link of the file-name handler chain (each load passes the name
// on), a sound manager (the frame step, mute, volume, pan), a device
// listener (window movies are placed again after a device reset) and the
// layers' source of movie images and of what movie waits ask.
//
// The frame calls handed to a layer reach the player through a small shared
// record; releasing the movie clears it first, so a layer that outlives its
// movie gets 0 and nothing happens.
//
// Game thread only; no locks.

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "core/memory/chained_handler.h"
#include "core/memory/interface_ptr.h"
#include "core/memory/ref_object.h"
#include "core/memory/smart_ptr.h"
#include "graphics/device/device_listener_list.h"
#include "image/effects/effect_callback.h"
#include "movie/table/movie_image_source.h"
#include "movie/table/movie_wait_table.h"
#include "platform/types.h"
#include "sound/manager/sound_manager.h"

class CMoviePlayer;
class CMovieManager;
class CTextureBase;
struct DisplaySettings;

// What the frame calls of a movie share: the player while the movie lives.
struct MoviePlayerLink {
    CMoviePlayer* player = nullptr;
};

struct MovieItem {
    std::uint32_t number = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    interface_ptr<CMoviePlayer> player;
    interface_ptr<CRefObject> target;
    smart_ptr<IEffectCallback> callback;
    std::shared_ptr<MoviePlayerLink> link;
};

class CMovieTable : public CFileNameHandler,
                    public ISoundManager,
                    public IDeviceListener,
                    public IMovieImageSource,
                    public IMovieWaitTable {
public:
    // Load modes.
    static constexpr std::uint32_t kWindowMovie = 1;
    static constexpr std::uint32_t kImageMovie = 2;
    static constexpr std::uint32_t kTextureMovie = 3;

    CMovieTable() = default;
    // Removes every movie, as StopAll.
    ~CMovieTable() override;

    std::uint32_t LoadMovie(std::uint32_t number, const std::u16string& name, std::uint32_t mode);
    std::uint32_t ReleaseMovie(std::uint32_t number) override;
    std::int32_t PlayMovie(std::uint32_t number, std::uint32_t loop);
    std::int32_t PlayMovieWithCallback(std::uint32_t number, const smart_ptr<IEffectCallback>& callback);
    std::int32_t StopMovie(std::uint32_t number) override;
    std::uint32_t SeekMovie(std::uint32_t number, std::uint32_t milliseconds);
    std::uint32_t GetMovieTime(std::uint32_t number);
    // Null position: 0, 0. Null size, or 0 by 0: the video's size. Both
    // negative: the whole window.
    std::uint32_t SetMovieWindow(std::uint32_t number, const POINT* position, const SIZE* size);
    void GetMovieImage(interface_ptr<CImage>& image, std::uint32_t number, smart_ptr<IMovieCall>& ready,
                       smart_ptr<IMovieCall>& acknowledge) override;
    void GetMovieTexture(interface_ptr<CTextureBase>& texture, std::uint32_t number);
    std::int32_t PauseMovie(std::uint32_t number);
    std::int32_t IsMoviePlaying(std::uint32_t number) override;

    std::uint32_t Update() override;
    std::uint32_t StopAll() override;
    std::uint32_t SetMute(std::int32_t flag) override;
    std::uint32_t SetVolume(std::int32_t volume) override;
    std::uint32_t SetPan(std::int32_t pan) override;

    void OnAttach(CDeviceListenerList* list, CDirect3DDevice* owner) override;
    void OnDetach(CDeviceListenerList* list) override;
    void OnNotify(CDirect3DDevice* owner) override;

    std::size_t GetCount() const { return m_items.size(); }
    // Borrowed; null when the number is absent.
    CMoviePlayer* GetPlayer(std::uint32_t number);
    const MovieItem* FindItem(std::uint32_t number) const;

protected:
    int HandleRequest(const std::u16string& name) override { return Forward(name); }

private:
    MovieItem* Find(std::uint32_t number);
    void ApplyPanAndVolume(MovieItem& item);
    void RemoveAt(std::list<MovieItem>::iterator it);
    // The logical rectangle scaled onto the window or the full-screen mode.
    static void ScaleToScreen(const DisplaySettings& settings, std::int32_t x, std::int32_t y, std::int32_t width,
                              std::int32_t height, POINT* position, SIZE* size);

    std::list<MovieItem> m_items; // in load order
};

// The movie table in hub slot 12, as the layers' movie source:
// smart_ptr_exception (1) when there is no hub or the slot is empty.
// Start-up's definition of GetLayerMovieSource answers with it.
IMovieImageSource& GetHubMovieSource();
