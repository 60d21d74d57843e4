# The datafile library's tests: appends through the C calls, checked with
# the datafile reader (zordatafile, which brings the checksum's libraries).
add_executable(hostlib_test ${CMAKE_CURRENT_LIST_DIR}/hostlib_test.cpp)
target_link_libraries(hostlib_test PRIVATE zorhost zordatafile GTest::gtest_main)
gtest_discover_tests(hostlib_test PROPERTIES TIMEOUT 120)
target_include_directories(hostlib_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)

# The library at the file system's edges, on real files in-process.
add_executable(hostlib_files_test ${CMAKE_CURRENT_LIST_DIR}/hostlib_files_test.cpp)
target_link_libraries(hostlib_files_test PRIVATE zorhost zordatafile GTest::gtest_main)
target_include_directories(hostlib_files_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
gtest_discover_tests(hostlib_files_test PROPERTIES TIMEOUT 120)

# The library exports its three C functions and no other symbol.
add_test(NAME hostlib_exports
         COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:zorhost>
                 -P ${CMAKE_CURRENT_LIST_DIR}/exported_symbols.cmake)

# The public header is C: a C translation unit that includes it builds.
add_library(hostlib_c_header OBJECT ${CMAKE_CURRENT_LIST_DIR}/hostlib_header.c)
target_include_directories(hostlib_c_header PRIVATE ${PROJECT_SOURCE_DIR}/hostlib/include)
set_target_properties(hostlib_c_header PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
