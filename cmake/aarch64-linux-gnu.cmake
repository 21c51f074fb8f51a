# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) against Debian's arm64 packages installed side by side
# (multiarch: libraries in /usr/lib/aarch64-linux-gnu, the arm64 JDK in
# /usr/lib/jvm/java-17-openjdk-arm64). scripts/arm64-check.sh installs all of it.
#
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Programs built here run through CMAKE_CROSSCOMPILING_EMULATOR (qemu-aarch64), so
# ctest, test discovery and the asset generators work on an x86-64 build host
# without binfmt_misc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch: the target's headers and libraries live under the host's own root,
# in the aarch64-linux-gnu folders that CMAKE_LIBRARY_ARCHITECTURE selects.
# Programs (javac, zip, pkg-config) are the build host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config must read the arm64 .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The arm64 JDK gives jni.h and libjvm.so; javac and java must be the host's, or
# the class files could only be compiled under the emulator.
if(NOT DEFINED ENV{JAVA_HOME})
  set(JAVA_HOME /usr/lib/jvm/java-17-openjdk-arm64)
endif()
foreach(host_jdk /usr/lib/jvm/java-17-openjdk-amd64 /usr/lib/jvm/java-17-openjdk-x86_64)
  if(EXISTS ${host_jdk}/bin/javac)
    set(Java_JAVAC_EXECUTABLE ${host_jdk}/bin/javac CACHE FILEPATH "javac of the build host")
    set(Java_JAVA_EXECUTABLE ${host_jdk}/bin/java CACHE FILEPATH "java of the build host")
    set(Java_JAR_EXECUTABLE ${host_jdk}/bin/jar CACHE FILEPATH "jar of the build host")
    break()
  endif()
endforeach()

# The emulator's root for the target's dynamic loader and libraries. With
# multiarch that is / (libc6:arm64 puts /lib/ld-linux-aarch64.so.1 there);
# with only the cross compiler's libc it is /usr/aarch64-linux-gnu.
if(NOT DEFINED TONEFALL_ARM64_SYSROOT)
  if(EXISTS /lib/ld-linux-aarch64.so.1)
    set(TONEFALL_ARM64_SYSROOT /)
  else()
    set(TONEFALL_ARM64_SYSROOT /usr/aarch64-linux-gnu)
  endif()
endif()
find_program(TONEFALL_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(TONEFALL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TONEFALL_QEMU_AARCH64} -L ${TONEFALL_ARM64_SYSROOT})
endif()
