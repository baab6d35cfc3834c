# The DOS lane: every end-to-end case on DVXKU.COM under DOSBox, and the
# DOS-only tests (the start-up failure on old DOS versions, command tails
# that DOSBox's shell would change, the interrupt 24h handler). Registered
# only when DVXKU.COM is built and DOSBox is there; labelled "dos".
find_program(DVXKU_DOSBOX dosbox)
if(NOT DVXKU_REALMODE)
  message(STATUS "dvxku: no DOS lane of the tests (DVXKU.COM is not built)")
elseif(NOT DVXKU_DOSBOX)
  message(STATUS "dvxku: no DOS lane of the tests (dosbox not found; apt-get install dosbox)")
else()
  if(NOT Python3_EXECUTABLE)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
  endif()
  message(STATUS "dvxku: DOS lane of the tests with ${DVXKU_DOSBOX}")
  add_test(NAME e2e_dosbox
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/run_cases.py
                   --launcher dosbox --binary ${DVXKU_COM} --author ${DVXKU_AUTHOR_ADDRESS})
  set_tests_properties(e2e_dosbox PROPERTIES TIMEOUT 3600)
  add_test(NAME dosbox_dos_version
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/realmode/dos_version_test.py
                   ${DVXKU_COM} $<TARGET_FILE:dvxku> ${CMAKE_SOURCE_DIR}/examples/mailbox)
  add_test(NAME dosbox_command_tail
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/realmode/command_tail_test.py
                   ${DVXKU_COM} $<TARGET_FILE:dvxku> ${CMAKE_SOURCE_DIR}/examples/mailbox)
  add_test(NAME dosbox_critical_errors
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/realmode/critical_error_test.py
                   ${DVXKU_CRITPROB_COM})
  set_tests_properties(dosbox_dos_version dosbox_command_tail dosbox_critical_errors
                       PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
  set_tests_properties(e2e_dosbox dosbox_dos_version dosbox_command_tail dosbox_critical_errors
                       PROPERTIES ENVIRONMENT DVXKU_RUNTAIL=${DVXKU_RUNTAIL_COM} LABELS dos)
endif()
