# What the Windows toolchains share: the MinGW-w64 compiler of the triple
# DVXKU_MINGW_TRIPLE (x86_64-w64-mingw32 unless told), or DVXKU_CROSS_CXX
# where a build names it by its path.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT DVXKU_MINGW_TRIPLE)
  set(DVXKU_MINGW_TRIPLE x86_64-w64-mingw32)
endif()
if(NOT DVXKU_CROSS_CXX)
  set(DVXKU_CROSS_CXX ${DVXKU_MINGW_TRIPLE}-g++)
endif()
# The compiler checks configure projects of their own, which read this file
# again: they need the compiler too.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DVXKU_MINGW_TRIPLE DVXKU_CROSS_CXX)
set(CMAKE_CXX_COMPILER ${DVXKU_CROSS_CXX})
