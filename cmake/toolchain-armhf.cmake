# Cross build for the camera's processor: 32-bit ARM (armv7-a, hard float, NEON) with Debian's
# arm-linux-gnueabihf toolchain (crossbuild-essential-armhf); tests run under qemu-user emulating a
# Cortex-A9. The :armhf development packages live in Debian's multiarch paths
# (/usr/lib/arm-linux-gnueabihf, /usr/include/arm-linux-gnueabihf), which the cross compiler
# searches on its own. scripts/test-armhf installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# -Wno-psabi: GCC notes at every by-value std::vector iterator that its passing "changed in GCC 7.1";
# everything here is built by one GCC, so the note is noise that would bury real warnings.
set(_camsoft_armhf_flags "-march=armv7-a -mfpu=neon -mfloat-abi=hard -Wno-psabi")
set(CMAKE_C_FLAGS_INIT "${_camsoft_armhf_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_camsoft_armhf_flags}")

set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Test executables (add_test with a target name, try_run) run under qemu-user. No -L and no
# QEMU_LD_PREFIX: the armhf C library is installed in multiarch paths and qemu finds its loader
# there; a prefix would pair one loader with another libc and crash every program before main.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-cpu;cortex-a9)

# pkg-config sees only the armhf .pc files and the architecture-independent ones, never the amd64
# twins, so a package missing for armhf is reported missing instead of linking amd64 libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
