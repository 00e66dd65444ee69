# Shared precompiled headers for the clang builds (sanitizer and fuzz).
# There, parsing the standard library cost about as much as compiling a
# typical library file itself, and GoogleTest a good part of a test batch:
# with one header per set of compile options, library files compile in about
# half the time and test batches in two thirds. g++ gains nothing from them
# (loading its large headers costs what the parse saved), so it builds
# without. Nothing in a subsystem folder has to ask for it:
# engine_precompile_headers() runs once the whole tree is added and gives
# every engine target the header of its kind. Turn ENGINE_PCH off to check
# that each file names its own includes.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(engine_pch_default ON)
else()
    set(engine_pch_default OFF)
endif()
option(ENGINE_PCH "Share precompiled standard (and GoogleTest) headers among the targets" ${engine_pch_default})

set(ENGINE_PCH_STD_HEADERS
    <algorithm> <array> <atomic> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <deque> <functional>
    <limits> <list> <map> <memory> <mutex> <new> <string> <string_view> <utility> <vector>)
set(ENGINE_PCH_TEST_HEADERS <gtest/gtest.h> ${ENGINE_PCH_STD_HEADERS} <chrono> <filesystem> <fstream> <random>
                            <set> <sstream> <thread>)

# Every target defined in DIR and below.
function(engine_collect_targets dir out)
    get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub ${subdirs})
        engine_collect_targets(${sub} more)
        list(APPEND found ${more})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# The target owning the header of KIND (std or test) for targets whose own
# compile options are OPTIONS: a header is only valid for the options it was
# built with (the sanitizer build compiles some libraries at -O1).
function(engine_pch_owner kind options out)
    string(MD5 key "${kind};${options}")
    string(SUBSTRING ${key} 0 8 key)
    set(owner engine_pch_${kind}_${key})
    if(NOT TARGET ${owner})
        set(anchor ${PROJECT_BINARY_DIR}/${owner}.cpp)
        if(NOT EXISTS ${anchor})
            file(WRITE ${anchor} "// Anchor of a shared precompiled header.\\n")
        endif()
        add_library(${owner} OBJECT ${anchor})
        if(options)
            target_compile_options(${owner} PRIVATE ${options})
        endif()
        if(kind STREQUAL "test")
            target_link_libraries(${owner} PRIVATE GTest::gtest)
            target_precompile_headers(${owner} PRIVATE ${ENGINE_PCH_TEST_HEADERS})
        else()
            target_precompile_headers(${owner} PRIVATE ${ENGINE_PCH_STD_HEADERS})
        endif()
        # clang stamps a header with its build time, which ccache cannot key on.
        if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
            target_compile_options(${owner} PRIVATE -Xclang -fno-pch-timestamp)
        endif()
    endif()
    set(${out} ${owner} PARENT_SCOPE)
endfunction()

function(engine_precompile_headers)
    if(NOT ENGINE_PCH)
        return()
    endif()
    engine_collect_targets(${PROJECT_SOURCE_DIR} targets)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR target MATCHES "^engine_pch_")
            continue()
        endif()
        get_target_property(own ${target} PRECOMPILE_HEADERS)
        get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
        if(own OR reused)
            continue()
        endif()
        get_target_property(options ${target} COMPILE_OPTIONS)
        if(NOT options)
            set(options "")
        endif()
        get_target_property(test ${target} ENGINE_TEST_BINARY)
        if(test)
            engine_pch_owner(test "${options}" owner)
        else()
            engine_pch_owner(std "${options}" owner)
        endif()
        target_precompile_headers(${target} REUSE_FROM ${owner})
    endforeach()
endfunction()
