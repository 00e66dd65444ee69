# Build-speed settings shared by every build.

# ccache keys objects with debug information on the build directory; mapping
# the checkout to "." lets clones in different places share cache hits (and
# keeps those objects' debug information true to whichever clone uses them).
add_compile_options(-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)

# g++ spends about a quarter of an optimised test file's compile time on full
# debug information; line tables keep backtraces and profiles readable. Set
# ENGINE_FULL_DEBUG_INFO for a session in a debugger that needs variables.
option(ENGINE_FULL_DEBUG_INFO "Full debug information in RelWithDebInfo and clang Debug builds" OFF)
if(NOT ENGINE_FULL_DEBUG_INFO)
    add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

# The sanitizer build (clang, Debug) needs only file and line in its reports;
# line tables make each of its objects about a tenth cheaper to build.
if(NOT ENGINE_FULL_DEBUG_INFO AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options($<$<CONFIG:Debug>:-gline-tables-only>)
endif()

# lld links the many test binaries in a fraction of GNU ld's time, with either
# compiler; the build falls back to the default linker where it is missing.
option(ENGINE_USE_LLD "Link with lld when the compiler can use it" ON)
if(ENGINE_USE_LLD)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=lld ENGINE_HAVE_LLD)
    if(ENGINE_HAVE_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()
