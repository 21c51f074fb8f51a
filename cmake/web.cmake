# The browser build: emscripten, with the C libraries built for wasm into a prefix
# (TONEFALL_WEB_PREFIX, default build-web/deps/prefix) and jni.h from the JDK.
#
#   emcmake cmake -S . -B build-web/obj -DTONEFALL_PLATFORM=web -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-web/obj -j 6
#
# and the build without threads beside it, into the same site:
#
#   emcmake cmake -S . -B build-web/obj-nothreads -DTONEFALL_PLATFORM=web -DTONEFALL_WEB_THREADS=OFF ...
#
# The site goes to TONEFALL_WEB_SITE (default build-web/).

set(TONEFALL_WEB_PREFIX ${CMAKE_SOURCE_DIR}/build-web/deps/prefix CACHE PATH
  "Where the C libraries built for wasm are installed")
set(TONEFALL_WEB_SITE ${CMAKE_SOURCE_DIR}/build-web CACHE PATH "Where the site is written")
set(TONEFALL_JDK_INCLUDE /usr/lib/jvm/java-17-openjdk-amd64/include CACHE PATH
  "The JDK's include folder, for jni.h (the page answers JNI itself)")

# The desktop's tests, benchmarks and tools run natively; the browser's own tests
# drive the built site in a browser.
set(TONEFALL_TESTS OFF)
set(TONEFALL_BENCH OFF)
set(TONEFALL_FUZZ OFF)

if(NOT EXISTS ${TONEFALL_JDK_INCLUDE}/jni.h)
  message(FATAL_ERROR "no jni.h in ${TONEFALL_JDK_INCLUDE}: install openjdk-17-jdk-headless or set TONEFALL_JDK_INCLUDE")
endif()
set(JNI_INCLUDE_DIRS ${TONEFALL_JDK_INCLUDE} ${TONEFALL_JDK_INCLUDE}/linux)

# Two builds of the same game: with threads (the audio kit's loader and the Web
# Audio feeder on threads of their own; the page must be cross-origin isolated for
# SharedArrayBuffer) and without (TONEFALL_WEB_THREADS=OFF: both run in slices on
# the page's thread, for engines and hosts that give no shared memory). The wasm
# libraries are the same for both: their atomics work in unshared memory too.
option(TONEFALL_WEB_THREADS "Build the page with threads (needs a cross-origin isolated page)" ON)
set(TONEFALL_THREADS ${TONEFALL_WEB_THREADS})
if(TONEFALL_THREADS)
  add_compile_options(-pthread)
  add_link_options(-pthread)
endif()
add_library(Threads::Threads INTERFACE IMPORTED)

# The libraries of the prefix through their pkg-config files, linked statically,
# as the same target names the desktop build uses.
find_package(PkgConfig REQUIRED)
set(ENV{PKG_CONFIG_LIBDIR} ${TONEFALL_WEB_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
function(tonefall_web_library name module)
  pkg_check_modules(${name} QUIET ${module})
  if(NOT ${name}_FOUND)
    message(FATAL_ERROR "${module} is not in ${TONEFALL_WEB_PREFIX}: build the wasm libraries first (scripts/web.sh --build)")
  endif()
  add_library(PkgConfig::${name} INTERFACE IMPORTED)
  set_target_properties(PkgConfig::${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${name}_STATIC_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${name}_STATIC_CFLAGS_OTHER}"
    INTERFACE_LINK_DIRECTORIES "${${name}_STATIC_LIBRARY_DIRS}"
    INTERFACE_LINK_LIBRARIES "${${name}_STATIC_LIBRARIES}")
endfunction()
tonefall_web_library(FREETYPE freetype2)
tonefall_web_library(PNG libpng)
tonefall_web_library(SNDFILE sndfile)
tonefall_web_library(SOXR soxr)
# WebGL 1 is GL ES 2; EGL and GLES2 come with emscripten.
add_library(PkgConfig::GLES2 INTERFACE IMPORTED)
add_library(PkgConfig::EGL INTERFACE IMPORTED)

# The standard headers that most of the game's sources include, parsed once for
# each build rather than in every source: most of a source's compile is reading
# them. Called once the libraries exist. Nothing of ours defines a macro before
# its first include, so a source reads these headers as it would on its own.
function(tonefall_web_precompile)
  target_precompile_headers(engine PRIVATE <algorithm> <atomic> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
    <functional> <map> <memory> <mutex> <string> <vector>)
  foreach(target game audiokit hostcommon pagecore)
    target_precompile_headers(${target} REUSE_FROM engine)
  endforeach()
endfunction()
