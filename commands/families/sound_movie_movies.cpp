// The movie commands of family 0xB4 (0x37-0x42).

#include <string>

#include "app/hub/interface_hub.h"
#include "commands/events/event_monitor.h"
#include "commands/events/script_event_code.h"
#include "commands/families/sound_movie_family.h"
#include "commands/opcodes/family_b4_opcodes.h"
#include "commands/process/command_conventions.h"
#include "graphics/resources/texture.h"
#include "movie/table/movie_table.h"
#include "platform/types.h"
#include "scene/layers/layer_manager.h"
#include "scene/polygons/polygon_base.h"
#include "scene/polygons/polygon_manager.h"
#include "state/scene/game_scene_interface.h"

namespace sound_movie {

namespace {

// Runs the movie commands, which load numbered movies into a window, a scene layer or a textured
// polygon and then control them by number. ExecuteMovieCommand picks the helper or table call for
// a sub-opcode, and the shared state is the hub's movie table. A movie loaded for a layer or a
// polygon is not started by that command; a later play command with the same number does it.
// Arguments come from registers and the script stack, and answers go back in ir1. Playback ends
// either in a wait on the script thread or in a MovieEnded event.
constexpr auto kMovieNotLoaded = static_cast<std::uint32_t>(SYSERR_MOVIE_NOT_LOADED);
constexpr auto kPolygonTaken = static_cast<std::uint32_t>(SYSERR_POLYGON_EXISTS);
constexpr auto kLayerTaken = static_cast<std::uint32_t>(SYSERR_LAYER_EXISTS);

CMovieTable& Movies() {
    return *GetInterfaceHub()->GetMovieTable();
}

// The size goes to the table only when it names one; else the video's own.
void PlaceWindow(std::uint32_t movie, const ScriptPoint& position, const ScriptPoint& size) {
    // Both records live on this stack frame and are handed over by address, for the length of the
    // call.
    const POINT at{position.x, position.y};
    const SIZE extent{size.x, size.y};
    // One positive side is enough to pass the size: (640,0) goes through as it is, while (0,0) or
    // (-1,-1) passes null.
    Movies().SetMovieWindow(movie, &at, size.x > 0 || size.y > 0 ? &extent : nullptr);
}

// Starts the movie once and has its end reported as a script event instead of making the thread
// wait. Shared by the async window command and the plain play-once command.
void PlayWithEndEvent(CSceneScriptProcess& process, std::int32_t number) {
    smart_ptr<IEffectCallback> callback;
    // The callback is made before playback starts, since it is an argument of the play call. The
    // number is sign-extended on its way to 64 bits, so -1 travels as all ones, while the table
    // sees it as the 32-bit 0xFFFFFFFF.
    process.MakeEventCallback(callback, 0, EventCodeValue(ScriptEventCode::MovieEnded), nullptr,
                              static_cast<std::uint64_t>(static_cast<std::int64_t>(number)), 1);
    Movies().PlayMovieWithCallback(static_cast<std::uint32_t>(number), callback);
}

// Loads, places and starts a window movie for two commands: the one that waits for the end and the
// async one that goes on. The file comes from sr8, the rest from the stack. The caller drops the
// returned value, so the wait takes effect through continueFlag and the event monitor.
std::uint32_t PlayWindow(CSceneScriptProcess& process, std::int32_t* continueFlag, std::uint8_t sub,
                         std::int32_t number) {
    const std::u16string file = CommandSr(process, 8);
    const auto movie = static_cast<std::uint32_t>(number);
    std::int32_t flags = 0;
    ScriptPoint position;
    ScriptPoint size;
    // Only the waiting form has a flags value on the stack, on top of the two points. Popping it
    // for the async form would shift position and size by one value.
    if (sub == OPMOVIE_PLAYWINDOW)
        process.PopInteger(flags);
    process.PopPointRecord(position);
    process.PopPointRecord(size);
    // Loading comes after the pops, so a failed load still leaves the stack without this command's
    // arguments. It also returns before any wait is added.
    if (Movies().LoadMovie(movie, file, CMovieTable::kWindowMovie) == 0)
        return process.RaiseCommandError(Tag(sub), kMovieNotLoaded, file);
    if (sub == OPMOVIE_PLAYWINDOW) {
        PlaceWindow(movie, position, size);
        Movies().PlayMovie(movie, 0);
        process.TraceCommand(Tag(sub), u"Play window movie. no[%d] file[%s] pos(%d,%d) size(%d,%d)", number, file,
                             position.x, position.y, size.x, size.y);
        // The wait is entered for the current thread before the turn ends; it carries the movie
        // number and the popped flags.
        SceneEventMonitor(process).AddWaitMovie(CurrentThreadNumber(process), number,
                                                static_cast<std::uint32_t>(flags));
        return EndTurnForWait(process, continueFlag, kFamilySoundMovie, sub);
    }
    PlaceWindow(movie, position, size);
    PlayWithEndEvent(process, number);
    process.TraceCommand(Tag(sub), u"Play window movie async. no[%d] file[%s] pos(%d,%d) size(%d,%d)", number, file,
                         position.x, position.y, size.x, size.y);
    return 1;
}

// The number is tested before anything is made: a taken one makes nothing.
// From trace level 3 on that is an error, below it the command goes on.
std::uint32_t LoadLayer(CSceneScriptProcess& process, std::uint8_t sub, std::int32_t number) {
    // The layer number is in ir7, the file in sr8 and the position on the stack; number itself
    // names the movie.
    const auto layerNumber = static_cast<std::int32_t>(CommandIr(process, 7));
    const std::u16string file = CommandSr(process, 8);
    ScriptPoint position;
    process.PopPointRecord(position);
    const auto movie = static_cast<std::uint32_t>(number);
    // The movie is loaded under its own number before the layer number is looked at, so the test
    // below guards the layer and not the load.
    if (Movies().LoadMovie(movie, file, CMovieTable::kImageMovie) == 0)
        return process.RaiseCommandError(Tag(sub), kMovieNotLoaded, file);
    if (process.IsLayerRegistered(layerNumber)) {
        if (RaisesCreationErrors(process))
            return process.RaiseCommandError(Tag(sub), kLayerTaken, layerNumber);
    } else {
        const POINT at{position.x, position.y};
        const smart_ptr<CLayer> layer = process.CurrentLayerManager()->CreateMovieSurface(layerNumber, movie, &at);
        // Only a layer that was really made is registered with the process; an empty one is passed
        // over and the command still ends with its trace.
        if (!layer.IsEmpty())
            process.RegisterLayer(layer);
    }
    process.TraceCommand(Tag(sub), u"Load movie [%s](%d) to layer [%d]", file, number, layerNumber);
    return 1;
}

// Works like LoadLayer, but the picture goes to a polygon: ir7 is the polygon number, fr8 its
// depth and sr8 the file. Nothing is popped from the stack.
std::uint32_t LoadTexture(CSceneScriptProcess& process, std::uint8_t sub, std::int32_t number) {
    const auto polygonNumber = static_cast<std::int32_t>(CommandIr(process, 7));
    const auto depth = static_cast<float>(CommandFr(process, 8));
    const std::u16string file = CommandSr(process, 8);
    const auto movie = static_cast<std::uint32_t>(number);
    if (Movies().LoadMovie(movie, file, CMovieTable::kTextureMovie) == 0)
        return process.RaiseCommandError(Tag(sub), kMovieNotLoaded, file);
    if (process.IsPolygonRegistered(polygonNumber)) {
        if (RaisesCreationErrors(process))
            return process.RaiseCommandError(Tag(sub), kPolygonTaken, polygonNumber);
    } else {
        // The texture belongs to the loaded movie, so it can be asked for only after LoadMovie has
        // succeeded.
        interface_ptr<CTextureBase> texture;
        Movies().GetMovieTexture(texture, movie);
        smart_ptr<IDrawable> polygon;
        if (!texture.IsEmpty())
            process.CurrentPolygonManager()->CreateTexturePolygon(polygon, static_cast<std::uint32_t>(polygonNumber),
                                                                  texture);
        // The cast gives null for an empty pointer as well, so this one test covers a missing
        // texture, a polygon that was not made and one of another class. In those cases nothing is
        // placed or registered.
        if (auto* base = dynamic_cast<CPolygonBase*>(polygon.GetPointer()); base != nullptr) {
            base->SetPosition(0.0f, 0.0f, depth);
            process.RegisterPolygon(polygon);
        }
    }
    process.TraceCommand(Tag(sub), u"Load movie [%s](%d) to polygon [%d]", file, number, polygonNumber);
    return 1;
}

} // namespace

// True means that the sub-opcode belongs to this group, not that the command succeeded: a failed
// load has raised its error by then and still answers true.
bool ExecuteMovieCommand(CSceneScriptProcess& process, std::int32_t* continueFlag, std::uint8_t sub,
                         std::int32_t number) {
    const auto movie = static_cast<std::uint32_t>(number);
    switch (sub) {
    case OPMOVIE_PLAYWINDOW:
    case OPMOVIE_PLAYASYNC:
        PlayWindow(process, continueFlag, sub, number);
        return true;
    case OPMOVIE_LOADLAYER:
        LoadLayer(process, sub, number);
        return true;
    case OPMOVIE_LOADTEXTURE:
        LoadTexture(process, sub, number);
        return true;
    case OPMOVIE_PLAYONCE:
        PlayWithEndEvent(process, number);
        process.TraceCommand(Tag(sub), u"Play movie. no[%d]", number);
        return true;
    case OPMOVIE_PLAYLOOP:
        // The 1 asks for a loop, where PlayWindow passes 0. No end callback is made here, so this
        // command sets up no MovieEnded event.
        Movies().PlayMovie(movie, 1);
        process.TraceCommand(Tag(sub), u"Play movie for loop. no[%d]", number);
        return true;
    case OPMOVIE_ISPLAY: {
        const bool playing = Movies().IsMoviePlaying(movie) != 0;
        CommandIr(process, 1) = playing ? 1 : 0;
        process.TraceCommand(Tag(sub), u"Is play movie no[%d] ? %s", number, TruthText(playing));
        return true;
    }
    case OPMOVIE_PAUSE:
        Movies().PauseMovie(movie);
        process.TraceCommand(Tag(sub), u"Pause movie no[%d].", number);
        return true;
    case OPMOVIE_SEEK: {
        // The target time is in ir7, cut to 32 bits; number is taken up by the movie.
        const auto time = static_cast<std::int32_t>(CommandIr(process, 7));
        Movies().SeekMovie(movie, static_cast<std::uint32_t>(time));
        process.TraceCommand(Tag(sub), u"Seek movie no[%d]. time[%d]", number, time);
        return true;
    }
    case OPMOVIE_GETTIME: {
        const auto time = static_cast<std::int32_t>(Movies().GetMovieTime(movie));
        CommandIr(process, 1) = time;
        process.TraceCommand(Tag(sub), u"Get movie no[%d] time. time[%d]", number, time);
        return true;
    }
    case OPMOVIE_STOP:
        // Stopping one movie also releases it, in that order, so its number has to be loaded again
        // before another play. StopAll below is a single call with no release beside it.
        Movies().StopMovie(movie);
        Movies().ReleaseMovie(movie);
        process.TraceCommand(Tag(sub), u"Stop movie no[%d].", number);
        return true;
    case OPMOVIE_STOPALL:
        Movies().StopAll();
        process.TraceCommand(Tag(sub), u"Stop all movie.");
        return true;
    default:
        return false;
    }
}

} // namespace sound_movie
