# Test support shared by the tests and the benchmark input generator: the
# writer of encoded coverage text.
add_library(zor_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/encoded_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/memory_stream.cpp
)
target_include_directories(zor_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)

add_executable(encoded_writer_test ${CMAKE_CURRENT_LIST_DIR}/encoded_writer_test.cpp)
target_link_libraries(encoded_writer_test PRIVATE zor_test_support GTest::gtest_main)
gtest_discover_tests(encoded_writer_test)

# A program run as a child process, for the tests that run the built receiver:
# the end-to-end cases, the fault tests and the replay of the fuzz corpus.
add_library(zor_child_process STATIC ${CMAKE_CURRENT_LIST_DIR}/support/child_process.cpp)
target_include_directories(zor_child_process PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)

add_executable(child_process_test ${CMAKE_CURRENT_LIST_DIR}/child_process_test.cpp)
target_link_libraries(child_process_test PRIVATE zor_child_process GTest::gtest_main)
gtest_discover_tests(child_process_test)
