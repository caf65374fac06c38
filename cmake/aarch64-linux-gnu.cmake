# Cross-compiling for Linux on arm64 with Debian's cross compiler, against the arm64 libraries of
# the machine's own multiarch tree (libssl-dev:arm64, libgtest-dev:arm64 and the rest, installed
# beside the machine's own after `dpkg --add-architecture arm64`), and libfiu's arm64 package,
# which is not multiarch, unpacked into the cross compiler's own folder for the fault preload to
# link with (scripts/arm64.sh). Programs run under qemu-user, which looks their paths up in the
# machine's own tree (below).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The cross C library's own folder, and the machine's root: below /usr/lib only the arm64 folder
# (CMAKE_LIBRARY_ARCHITECTURE) is searched for libraries and packages.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (OpenSSL, libfiu) reads the arm64 libraries' descriptions, never the machine's own.
set(ENV{PKG_CONFIG_LIBDIR}
    /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/aarch64-linux-gnu/usr/lib/pkgconfig:/usr/share/pkgconfig)
# The statically linked emulator (qemu-user-static's name on Debian 12, a link to qemu-user's own
# static one on Debian 13): a dynamically linked one would itself load whatever LD_PRELOAD names
# for the arm64 program, the clock's library and the fault injection's. No prefix for absolute
# paths (-L, QEMU_LD_PREFIX): the emulator would then look every such path up first under the
# prefix, so that a program walking from "/" one folder at a time walks the prefix instead; the
# arm64 loader and libraries are found where multiarch installs them.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
