# Real-mode DOS: DVXKU.COM and the DOS test programs, tiny-model .COM
# programs made with a GNU g++ for x86 and binutils alone (-m16: 32-bit
# code with operand-size prefixes, which runs in real mode on a 386):
#
#   cmake -S . -B build-dos --toolchain cmake/toolchains/realmode.cmake
#
# DVXKU_CROSS_CXX names the g++ (default g++ on the PATH); cmake/realmode.cmake
# (the native build makes it as a sub-build there) checks it first. What
# this file sets is the machine: a 386 without a coprocessor (-mno-80387:
# a float that slips into the code becomes a call to a libgcc helper that
# -nostdlib leaves out, so the link fails), the first three arguments in
# registers (-mregparm=3, as dos_gate.S takes them), a 4-byte stack
# alignment, no hosted library or header (-ffreestanding, -nostdinc, with
# the compiler's own freestanding headers alone) and no position-independent
# code. How DVXKU.COM is compiled and linked is cmake/realmode.cmake's.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(DVXKU_PLATFORM realmode)
if(NOT DVXKU_CROSS_CXX)
  set(DVXKU_CROSS_CXX g++)
endif()
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DVXKU_CROSS_CXX)
set(CMAKE_CXX_COMPILER ${DVXKU_CROSS_CXX})
set(CMAKE_ASM_COMPILER ${DVXKU_CROSS_CXX})
# There is no C library to link a test program with.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
execute_process(COMMAND ${DVXKU_CROSS_CXX} -print-file-name=include
                OUTPUT_VARIABLE DVXKU_COMPILER_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CMAKE_CXX_FLAGS_INIT
    "-m16 -march=i386 -mregparm=3 -mpreferred-stack-boundary=2 -mno-80387 -ffreestanding -fno-pie -nostdlib -nostdinc -isystem ${DVXKU_COMPILER_INCLUDE}")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")
