# End-to-end tests: the built receiver run as a process on the case folders
# under e2e/cases (see e2e/README.md), with a test double of the datafile
# library put in its place through LD_LIBRARY_PATH, or with the real one.

# The library double: a libzorhost.so of its own, in a folder of its own, with
# the same file names (and so the same soname) as the real library.
add_library(zorhost_double SHARED ${CMAKE_CURRENT_LIST_DIR}/support/host_double.cpp)
target_include_directories(zorhost_double PRIVATE ${PROJECT_SOURCE_DIR}/hostlib/include)
set_target_properties(zorhost_double PROPERTIES
  OUTPUT_NAME zorhost
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/double)
foreach(property VERSION SOVERSION)
  get_target_property(zor_host_${property} zorhost ${property})
  if(zor_host_${property})
    set_target_properties(zorhost_double PROPERTIES ${property} ${zor_host_${property}})
  endif()
endforeach()

add_executable(zor2dat_e2e
  ${CMAKE_CURRENT_LIST_DIR}/e2e/e2e_runner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/e2e/e2e_streaming_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/e2e/e2e_memory_limit_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/e2e/escape_bytes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/e2e/datafile_dump.cpp
)
target_link_libraries(zor2dat_e2e PRIVATE zor_child_process zordatafile GTest::gtest_main)
target_compile_definitions(zor2dat_e2e PRIVATE
  ZOR_E2E_RECEIVER="$<TARGET_FILE:zor2dat>"
  ZOR_E2E_DOUBLE_DIR="$<TARGET_FILE_DIR:zorhost_double>"
  ZOR_E2E_CASES_DIR="${CMAKE_CURRENT_LIST_DIR}/e2e/cases")
# Building the runner builds what it runs.
add_dependencies(zor2dat_e2e zor2dat zorhost zorhost_double)
# Cases are found when the tests run, so a new case folder needs no rebuild.
gtest_discover_tests(zor2dat_e2e DISCOVERY_MODE PRE_TEST PROPERTIES LABELS e2e)
