# The datafile library's tests: appends through the C calls, checked with
# the datafile reader (zordatafile, which brings the checksum's libraries).
add_executable(hostlib_test ${CMAKE_CURRENT_LIST_DIR}/hostlib_test.cpp)
target_link_libraries(hostlib_test PRIVATE zorhost zordatafile GTest::gtest_main)
gtest_discover_tests(hostlib_test)
target_include_directories(hostlib_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)

# The library exports its three C functions and no other symbol.
add_test(NAME hostlib_exports
         COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:zorhost>
                 -P ${CMAKE_CURRENT_LIST_DIR}/exported_symbols.cmake)
