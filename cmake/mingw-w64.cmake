# Toolchain for the Windows build with MinGW-w64, 64-bit unless told:
#
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64.cmake
#   cmake -S . -B build-windows32 --toolchain cmake/mingw-w64.cmake \
#         -DDVXKU_MINGW_TRIPLE=i686-w64-mingw32
#
# cmake/win32.cmake starts the same sub-builds from the native build.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT DVXKU_MINGW_TRIPLE)
  set(DVXKU_MINGW_TRIPLE x86_64-w64-mingw32)
endif()
# The compiler checks configure projects of their own, which read this file
# again: they need the triple too.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DVXKU_MINGW_TRIPLE)
set(CMAKE_CXX_COMPILER ${DVXKU_MINGW_TRIPLE}-g++)
