# Cross build for 32-bit ARM hard-float boards (Cortex-A class, NEON and
# VFPv4), Debian's arm-linux-gnueabihf:
#
#   bash scripts/install-deps.sh --armhf
#   cmake -S . -B build/armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# The compilers are the host's arm-linux-gnueabihf-gcc/g++. The armhf
# libraries come from the sysroot scripts/install-deps.sh --armhf unpacks
# (TARVIK_ARMHF_SYSROOT, default build/armhf-sysroot of the source tree).
# Programs that run during the build (protoc, grpc_cpp_plugin,
# grpc_python_plugin, Python) are the host's; only libraries, headers and
# CMake package files are looked up in the sysroot. Test programs run through
# qemu-user (CMAKE_CROSSCOMPILING_EMULATOR), so ctest works as on the host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

if(NOT TARVIK_ARMHF_SYSROOT)
  if(DEFINED ENV{TARVIK_ARMHF_SYSROOT})
    set(TARVIK_ARMHF_SYSROOT "$ENV{TARVIK_ARMHF_SYSROOT}")
  else()
    get_filename_component(TARVIK_ARMHF_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/armhf-sysroot" ABSOLUTE)
  endif()
endif()
if(NOT EXISTS "${TARVIK_ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf")
  message(FATAL_ERROR "No armhf sysroot at ${TARVIK_ARMHF_SYSROOT}: run scripts/install-deps.sh --armhf")
endif()
# The toolchain file is read again for every try_compile project; these carry
# the sysroot into them.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVIK_ARMHF_SYSROOT)
set(ENV{TARVIK_ARMHF_SYSROOT} "${TARVIK_ARMHF_SYSROOT}")

set(CMAKE_SYSROOT "${TARVIK_ARMHF_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${TARVIK_ARMHF_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files and prefixes their paths.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR}
    "${TARVIK_ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${TARVIK_ARMHF_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${TARVIK_ARMHF_SYSROOT}")

set(_tarvik_armhf_flags "-march=armv7-a -mfpu=neon-vfpv4 -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${_tarvik_armhf_flags}")
# -Wno-psabi: GCC notes on every std::vector<double> iterator that its
# parameter passing changed in GCC 7.1; everything here is built by one compiler.
set(CMAKE_CXX_FLAGS_INIT "${_tarvik_armhf_flags} -Wno-psabi")
# The libraries' own dependencies (gRPC's Abseil and c-ares, ...) are found in
# the sysroot when linking.
set(_tarvik_armhf_link
    "-Wl,-rpath-link,${TARVIK_ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf -Wl,-rpath-link,${TARVIK_ARMHF_SYSROOT}/lib/arm-linux-gnueabihf")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_tarvik_armhf_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_tarvik_armhf_link}")

# qemu-user finds the sysroot's files for open() but not for stat(): the
# speech library, which looks for its data with stat(), is told where it lies.
# TARVIK_EMULATOR tells the test programs that they run emulated
# (testsupport/Emulation.h): heavy tests take fewer steps there, and checks
# the emulator cannot give are left out with their reason printed.
find_program(TARVIK_QEMU_ARM qemu-arm)
if(TARVIK_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${TARVIK_QEMU_ARM};-L;${TARVIK_ARMHF_SYSROOT};-E;ESPEAK_DATA_PATH=${TARVIK_ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf;-E;TARVIK_EMULATOR=qemu-arm")
endif()
