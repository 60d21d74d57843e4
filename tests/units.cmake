# Unit tests of the receiver's layers, one executable per layer; each drives
# its layer from memory through the process-wide state of zor2dat_core.
foreach(layer input_reader field_decoder number_fields module_list options)
  add_executable(${layer}_test ${CMAKE_CURRENT_LIST_DIR}/${layer}_test.cpp)
  target_link_libraries(${layer}_test PRIVATE zor2dat_core GTest::gtest_main)
  gtest_discover_tests(${layer}_test)
endforeach()
