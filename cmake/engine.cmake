include(${CMAKE_CURRENT_LIST_DIR}/build_speed.cmake)

# engine_library(NAME SOURCES... [DEPS libs...])
# One static library per subsystem folder.
function(engine_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# Test binaries build as unity batches: each test file spends most of its
# compile time parsing GoogleTest and our headers, so a few files share one
# parse. Only tests: the libraries keep one object per file. Turn it off to
# check that each test file compiles on its own.
option(ENGINE_UNITY_TESTS "Build the test binaries in unity batches" ON)
set(ENGINE_UNITY_TESTS_BATCH 8 CACHE STRING "Test files per unity batch")

# engine_test_unity(NAME): the unity setting for a test binary made with
# add_executable rather than engine_test; it also marks the target as a test
# binary for engine_precompile_headers.
function(engine_test_unity name)
    if(ENGINE_UNITY_TESTS)
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ENGINE_UNITY_TESTS_BATCH})
    endif()
    set_property(TARGET ${name} PROPERTY ENGINE_TEST_BINARY ON)
    # The tests' own code needs no full optimisation (the libraries under test
    # keep theirs); -Og compiles a test batch in about 0.55 of -O2's time.
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-Og>)
endfunction()

# engine_register_tests(NAME): registers a GoogleTest binary with CTest as a
# few shards (GoogleTest's own sharding), not one process per test: starting a
# sanitizer-built binary costs about half a CPU second, more than most tests
# take, and one process per test made that most of the sanitizer run. With
# ENGINE_TEST_PER_CASE every test is its own CTest entry (ctest -R by test
# name); either way every test runs.
option(ENGINE_TEST_PER_CASE "Register each GoogleTest test as its own CTest test" OFF)
set(ENGINE_TEST_SHARDS 4 CACHE STRING "CTest entries per test binary")
function(engine_register_tests name)
    if(ENGINE_TEST_PER_CASE)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
        return()
    endif()
    foreach(shard RANGE 1 ${ENGINE_TEST_SHARDS})
        math(EXPR index "${shard} - 1")
        add_test(NAME ${name}.${shard}of${ENGINE_TEST_SHARDS} COMMAND ${name} --gtest_brief=1)
        set_tests_properties(${name}.${shard}of${ENGINE_TEST_SHARDS} PROPERTIES
            ENVIRONMENT "GTEST_TOTAL_SHARDS=${ENGINE_TEST_SHARDS};GTEST_SHARD_INDEX=${index}" TIMEOUT 1800)
    endforeach()
endfunction()

# engine_test(NAME SOURCES... [DEPS libs...])
# One GoogleTest binary per source folder, registered with CTest.
function(engine_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    engine_test_unity(${name})
    engine_register_tests(${name})
endfunction()

# engine_bench(NAME SOURCES... [DEPS libs...])
function(engine_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# Adds every immediate sub-folder of the current folder that has a
# CMakeLists.txt; sub-folders add their sources with target_sources.
function(engine_add_subfolders)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child ${children})
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# The libraries build as unity batches too: their files spend most of their
# compile time parsing the same standard and engine headers. Libraries listed
# in ENGINE_UNITY_LIBS_EXCLUDE keep one object per file; a library whose
# batches take much longer than its neighbours' gets its own batch size in
# ENGINE_UNITY_LIBS_BATCH_<name>. Turn the option off to check that each
# library file compiles on its own.
option(ENGINE_UNITY_LIBS "Build the subsystem libraries in unity batches" ON)
set(ENGINE_UNITY_LIBS_BATCH 8 CACHE STRING "Library files per unity batch")
# Being reworked; they join the batches once that settles.
set(ENGINE_UNITY_LIBS_EXCLUDE app_startup state_scene commands)

# engine_unity_libraries(FOLDERS...): the unity setting for every static
# library defined in the given folders and below.
function(engine_unity_libraries)
    if(NOT ENGINE_UNITY_LIBS)
        return()
    endif()
    foreach(folder ${ARGN})
        if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${folder}/CMakeLists.txt)
            continue()
        endif()
        engine_collect_targets(${PROJECT_SOURCE_DIR}/${folder} targets)
        foreach(target ${targets})
            get_target_property(type ${target} TYPE)
            if(NOT type STREQUAL "STATIC_LIBRARY" OR target IN_LIST ENGINE_UNITY_LIBS_EXCLUDE)
                continue()
            endif()
            set(batch ${ENGINE_UNITY_LIBS_BATCH})
            if(DEFINED ENGINE_UNITY_LIBS_BATCH_${target})
                set(batch ${ENGINE_UNITY_LIBS_BATCH_${target}})
            endif()
            set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
        endforeach()
    endforeach()
endfunction()
