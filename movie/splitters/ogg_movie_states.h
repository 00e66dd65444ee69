#pragma once
// The library states of an open Ogg movie, shared by the movie and its
// decoder thread. Internal to the movie library.

#include <cstdint>

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>

// Each state with whether it is set up.
struct OggMovieStates {
    ogg_sync_state sync{};
    bool syncReady = false;
    ogg_page page{};
    th_info theoraInfo{};
    th_comment theoraComment{};
    bool theoraHeadersReady = false;
    vorbis_info vorbisInfo{};
    vorbis_comment vorbisComment{};
    bool vorbisHeadersReady = false;
    ogg_stream_state theoraStream{};
    bool hasTheora = false;
    ogg_stream_state vorbisStream{};
    bool hasVorbis = false;
    vorbis_dsp_state dsp{};
    bool dspReady = false;
    vorbis_block block{};
    bool blockReady = false;
    th_dec_ctx* decoder = nullptr;
    th_setup_info* setup = nullptr;
    int theoraHeaders = 0;
    int vorbisHeaders = 0;
    // Where the current page began in the file, and from where on each
    // stream takes pages again after a seek: pages of a run that began
    // earlier would put packets of unknown position in front.
    std::uint64_t pageOffset = 0;
    std::uint64_t nextPageOffset = 0;
    std::uint64_t theoraFrom = 0;
    std::uint64_t vorbisFrom = 0;
};
