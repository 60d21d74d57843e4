# Unit tests of the receiver's layers, one executable per layer; each drives
# its layer from memory through the process-wide state of zor2dat_core.
foreach(layer input_reader field_decoder number_fields module_list options date_text)
  add_executable(${layer}_test ${CMAKE_CURRENT_LIST_DIR}/${layer}_test.cpp)
  target_link_libraries(${layer}_test PRIVATE zor2dat_core zorhost zor_test_support GTest::gtest_main)
  gtest_discover_tests(${layer}_test)
endforeach()

# The bulk road through the input buffer against the character-by-character one.
add_executable(bulk_reading_test ${CMAKE_CURRENT_LIST_DIR}/bulk_reading_test.cpp)
target_link_libraries(bulk_reading_test PRIVATE zor2dat_core zorhost zor_test_support GTest::gtest_main)
gtest_discover_tests(bulk_reading_test)
