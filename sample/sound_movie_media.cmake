# The sounds and movies, made into game/media/ with the game: sox makes the
# two themes, the voice line and the 3D sound's hum, ffmpeg the pictures of the
# MBC movie (packed by mbc_write) and the Ogg Theora clip. The chime is the
# game's loose chime.wav.
find_program(SAMPLE_SOX sox)
find_program(SAMPLE_FFMPEG ffmpeg)
foreach(tool SOX FFMPEG)
    if(NOT SAMPLE_${tool})
        string(TOLOWER ${tool} program)
        message(FATAL_ERROR "The sample game needs ${program} to make its sounds and movies, and it is not on PATH: "
                            "./test.sh installs it")
    endif()
endforeach()
set(sample_media_dir ${sample_game_dir}/media)
set(sample_media_frames ${sample_stage_dir}/media_frames)
set(sample_media_files
    ${sample_media_dir}/theme_a.ogg ${sample_media_dir}/theme_b.ogg ${sample_media_dir}/ann_001.wav
    ${sample_media_dir}/hum.wav
    ${sample_media_dir}/opening.mbc ${sample_media_dir}/clip.ogv)
add_custom_command(
    OUTPUT ${sample_media_files}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${sample_media_dir}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${sample_media_frames}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${sample_media_frames}
    COMMAND ${SAMPLE_SOX} -R -n -r 44100 -c 2 ${sample_media_dir}/theme_a.ogg synth 6 sine 330 sine 392
    COMMAND ${SAMPLE_SOX} -R -n -r 44100 -c 2 ${sample_media_dir}/theme_b.ogg synth 6 sine 262 sine 311
    COMMAND ${SAMPLE_SOX} -R -n -r 22050 -c 1 -b 16 ${sample_media_dir}/ann_001.wav synth 1.2 sine 220-440
    COMMAND ${SAMPLE_SOX} -R -n -r 22050 -c 1 -b 16 ${sample_media_dir}/hum.wav synth 3.5 sine 523 vol 0.5
    COMMAND ${SAMPLE_FFMPEG} -loglevel error -y -f lavfi -i testsrc=size=400x300:rate=25 -frames:v 50
            ${sample_media_frames}/frame_%03d.png
    COMMAND mbc_write -r 25 -o ${sample_media_dir}/opening.mbc ${sample_media_frames}
    COMMAND ${SAMPLE_FFMPEG} -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25 -t 2 -c:v libtheora -q:v 6
            ${sample_media_dir}/clip.ogv
    DEPENDS mbc_write
    COMMENT "Making the sample game's sounds and movies"
    VERBATIM)
add_custom_target(sample_media DEPENDS ${sample_media_files})
add_dependencies(sample_game sample_media)
