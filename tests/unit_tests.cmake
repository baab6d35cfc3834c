# Unit tests of the runtime and the POSIX platform, most of them on the
# in-memory DOS of fake_dos.hpp.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB DVXKU_UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
add_executable(dvxku_unit_tests ${CMAKE_CURRENT_LIST_DIR}/fake_dos.cpp ${DVXKU_UNIT_TEST_SOURCES})
target_compile_options(dvxku_unit_tests PRIVATE ${DVXKU_WARNINGS})
target_include_directories(dvxku_unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(dvxku_unit_tests PRIVATE dvxku_posix dvxku_core GTest::gtest_main)
# Cases of a table are named by their index, not by the bytes of the value.
gtest_discover_tests(dvxku_unit_tests DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES)
