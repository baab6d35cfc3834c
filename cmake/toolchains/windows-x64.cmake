# 64-bit Windows, dvxku.exe, with MinGW-w64 (apt-get install
# g++-mingw-w64-x86-64-win32):
#
#   cmake -S . -B build-windows --toolchain cmake/toolchains/windows-x64.cmake
#
# The native build makes it as a sub-build (cmake/win32.cmake).
set(DVXKU_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
