# Replays every file of the fuzz corpora (fuzz/corpus/<target>/: the seeds
# and every input that once broke a target) in the ordinary test run, built
# with this build's compiler and sanitizers:
#   fuzz_replay_receiver          through the receiver's fuzz target
#   fuzz_replay_receiver_program  through the built zor2dat, one process each
#   fuzz_replay_datafile          through the datafile reader's fuzz target
set(zor_fuzz_dir ${PROJECT_SOURCE_DIR}/fuzz)

add_executable(receiver_replay ${zor_fuzz_dir}/receiver_fuzzer.cpp ${zor_fuzz_dir}/replay_driver.cpp)
target_link_libraries(receiver_replay PRIVATE zor2dat_core zorhost)
# The target catches the receiver's exit and counts its allocations.
target_link_options(receiver_replay PRIVATE -Wl,--wrap=exit,--wrap=malloc,--wrap=calloc,--wrap=free)

add_executable(datafile_replay ${zor_fuzz_dir}/datafile_fuzzer.cpp
               ${zor_fuzz_dir}/datafile_check.cpp ${zor_fuzz_dir}/replay_driver.cpp)
target_link_libraries(datafile_replay PRIVATE zordatafile zorhost)
target_include_directories(datafile_replay PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)

add_executable(fuzz_replay_program ${zor_fuzz_dir}/replay_program.cpp)
target_link_libraries(fuzz_replay_program PRIVATE zor_child_process)
add_dependencies(fuzz_replay_program zor2dat)

add_test(NAME fuzz_replay_receiver COMMAND receiver_replay ${zor_fuzz_dir}/corpus/receiver)
add_test(NAME fuzz_replay_receiver_program
         COMMAND fuzz_replay_program $<TARGET_FILE:zor2dat> ${zor_fuzz_dir}/corpus/receiver)
add_test(NAME fuzz_replay_datafile COMMAND datafile_replay ${zor_fuzz_dir}/corpus/datafile)
set_tests_properties(fuzz_replay_receiver fuzz_replay_receiver_program fuzz_replay_datafile
                     PROPERTIES LABELS fuzz TIMEOUT 300)
