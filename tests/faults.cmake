# Fault and load tests: the built receiver run as child processes with the
# real datafile library, killed, run many at once, starved of disk and of
# write access, and run under valgrind.
add_library(zor_fault_support STATIC ${CMAKE_CURRENT_LIST_DIR}/faults/fault_support.cpp)
target_include_directories(zor_fault_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/faults)
target_link_libraries(zor_fault_support PUBLIC zor_child_process zor_test_support zordatafile
                      GTest::gtest_main)
target_compile_definitions(zor_fault_support PUBLIC ZOR_FAULT_RECEIVER="$<TARGET_FILE:zor2dat>")

# Preloaded into the receiver to make chosen system calls fail.  Built
# without the sanitizers: their runtime stays the receiver's own.
add_library(zor_fault_inject SHARED ${CMAKE_CURRENT_LIST_DIR}/faults/failure_injection.cpp)
target_compile_options(zor_fault_inject PRIVATE -fno-sanitize=all)
target_link_options(zor_fault_inject PRIVATE -fno-sanitize=all)
target_link_libraries(zor_fault_inject PRIVATE ${CMAKE_DL_LIBS})

add_executable(fault_test
  ${CMAKE_CURRENT_LIST_DIR}/faults/kill_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faults/concurrency_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faults/write_failure_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faults/hostile_path_test.cpp
)
target_link_libraries(fault_test PRIVATE zor_fault_support)
target_compile_definitions(fault_test PRIVATE
  ZOR_FAULT_INJECTION="$<TARGET_FILE:zor_fault_inject>"
  ZOR_FAULT_SANITIZED=$<BOOL:${ZOR_SANITIZE}>)
# Building the tests builds what they run.
add_dependencies(fault_test zor2dat zorhost zor_fault_inject)
# The kill tests run hundreds of receivers one after another: on a loaded
# machine, and in the sanitizer build, they need minutes.
gtest_discover_tests(fault_test PROPERTIES LABELS faults TIMEOUT 300)

# Valgrind cannot run a sanitized program: the plain build only.
if(NOT ZOR_SANITIZE)
  find_program(ZOR_VALGRIND valgrind)
  if(NOT ZOR_VALGRIND)
    set(ZOR_VALGRIND "")
  endif()
  set(zor_fault_double_dir "")
  if(TARGET zorhost_double)
    set(zor_fault_double_dir "$<TARGET_FILE_DIR:zorhost_double>")
  endif()
  add_executable(fault_valgrind_test ${CMAKE_CURRENT_LIST_DIR}/faults/valgrind_test.cpp)
  target_link_libraries(fault_valgrind_test PRIVATE zor_fault_support)
  target_compile_definitions(fault_valgrind_test PRIVATE
    ZOR_FAULT_VALGRIND="${ZOR_VALGRIND}"
    ZOR_FAULT_DOUBLE_DIR="${zor_fault_double_dir}"
    ZOR_FAULT_E2E_CASES="${CMAKE_CURRENT_LIST_DIR}/e2e/cases")
  add_dependencies(fault_valgrind_test zor2dat zorhost)
  if(TARGET zorhost_double)
    add_dependencies(fault_valgrind_test zorhost_double)
  endif()
  # One test: its runs go in parallel inside it.
  add_test(NAME fault_valgrind COMMAND fault_valgrind_test)
  set_tests_properties(fault_valgrind PROPERTIES LABELS valgrind TIMEOUT 300)
endif()
