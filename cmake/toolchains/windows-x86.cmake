# 32-bit Windows, dvxku32.exe, with MinGW-w64 (apt-get install
# g++-mingw-w64-i686-win32):
#
#   cmake -S . -B build-windows32 --toolchain cmake/toolchains/windows-x86.cmake
#
# The native build makes it as a sub-build (cmake/win32.cmake).
set(DVXKU_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
