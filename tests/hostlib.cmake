# The datafile library's tests: appends through the C calls, checked with
# the datafile reader (zordatafile, which brings zlib for the checksum).
add_executable(hostlib_test ${CMAKE_CURRENT_LIST_DIR}/hostlib_test.cpp)
target_link_libraries(hostlib_test PRIVATE zorhost zordatafile GTest::gtest_main)
gtest_discover_tests(hostlib_test PROPERTIES TIMEOUT 120)
target_include_directories(hostlib_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)

# The library at the file system's edges, on real files in-process.
add_executable(hostlib_files_test ${CMAKE_CURRENT_LIST_DIR}/hostlib_files_test.cpp)
target_link_libraries(hostlib_files_test PRIVATE zorhost zordatafile GTest::gtest_main)
target_include_directories(hostlib_files_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
gtest_discover_tests(hostlib_files_test PROPERTIES TIMEOUT 120)
