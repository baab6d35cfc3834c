# 32-bit ARM Linux, one static program for every Raspberry Pi with a 32-bit
# system: the Zero and 1 (ARM1176, ARMv6KZ) as well as the 2, 3, 4, 5 and
# Zero 2, under an armhf system (Raspberry Pi OS, Raspbian) or an armel one
# alike, with Debian's g++-arm-linux-gnueabi:
#
#   cmake -S . -B build-arm --toolchain cmake/toolchains/linux-arm.cmake
#
# ARMv6K code and the soft-float calling convention: the C and C++ libraries
# linked in statically are Debian's armel ones (ARMv5TE), and ARMv6K is
# what every Pi has. It takes no register convention for floats
# from the system, so armhf or armel makes no difference to a static
# program, and it holds no ARMv7 instruction (movw/movt, dmb/dsb/isb,
# udiv/sdiv) and no VFP or NEON of its own. Nor a CP15 barrier, ARMv6's
# only one, which ARMv8 processors in 32-bit mode may refuse: the guard of a
# function's static object would need one, and the tool has one thread
# (-fno-threadsafe-statics, as DVXKU.COM). The native build makes it as
# build/linux-arm/dvxku (cmake/linux.cmake).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(DVXKU_LINUX_TRIPLE arm-linux-gnueabi)
set(DVXKU_LINUX_FLAGS "-march=armv6k -marm -mfloat-abi=soft -fno-threadsafe-statics")
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
