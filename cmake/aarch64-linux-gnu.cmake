# Cross-builds for 64-bit ARM Linux with Debian's cross compiler, against the
# arm64 libraries that multiarch installs beside the host's. Tests run under
# user-mode emulation, so ctest works as on a native build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triple})

# Multiarch keeps arm64 libraries under /usr with a triple in the path; the
# host's own (x86_64) ones must never be picked up.
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_PREFIX_PATH /usr/lib/${triple}/cmake)
set(PKG_CONFIG_EXECUTABLE ${triple}-pkg-config CACHE FILEPATH "")

# Qt's code generators (moc) run on the host: take them from the host's Qt.
set(QT_HOST_PATH /usr)
set(Qt6HostInfo_DIR /usr/lib/x86_64-linux-gnu/cmake/Qt6HostInfo)

# Programs run as `qemu-aarch64 -L /usr/aarch64-linux-gnu PROGRAM`: qemu then
# takes the loader from the cross compiler's C library, which must find its
# own libc rather than the multiarch one (another patch release: a fork
# there hangs). Qt, libjpeg and GoogleTest still come from multiarch.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${triple})
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--enable-new-dtags,-rpath,/usr/${triple}/lib")
