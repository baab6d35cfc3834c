# What the Linux toolchains share: Debian's cross compiler of the triple
# DVXKU_LINUX_TRIPLE (g++-TRIPLE, with its C compiler for GoogleTest), or
# DVXKU_CROSS_CXX where a build names it by its path, and the target's own
# libraries and headers only (/usr/TRIPLE). The program is linked
# statically (CMakeLists.txt), so it needs nothing of the system it runs on
# but the kernel. DVXKU_LINUX_FLAGS are the machine's flags, for C and C++.
set(CMAKE_SYSTEM_NAME Linux)
if(NOT DVXKU_CROSS_CXX)
  set(DVXKU_CROSS_CXX ${DVXKU_LINUX_TRIPLE}-g++)
endif()
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DVXKU_CROSS_CXX)
set(CMAKE_CXX_COMPILER ${DVXKU_CROSS_CXX})
string(REGEX REPLACE "g\\+\\+([^/]*)$" "gcc\\1" DVXKU_CROSS_CC "${DVXKU_CROSS_CXX}")
set(CMAKE_C_COMPILER ${DVXKU_CROSS_CC})
set(CMAKE_CXX_FLAGS_INIT "${DVXKU_LINUX_FLAGS}")
set(CMAKE_C_FLAGS_INIT "${DVXKU_LINUX_FLAGS}")
set(CMAKE_FIND_ROOT_PATH /usr/${DVXKU_LINUX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
