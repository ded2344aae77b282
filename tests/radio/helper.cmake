# The child process of the termination tests, and the program itself for --ptt-check.
add_executable(radio_ptt_hold_helper ${CMAKE_CURRENT_LIST_DIR}/ptt_hold_helper.cpp)
target_link_libraries(radio_ptt_hold_helper PRIVATE quorvane_radio)
add_dependencies(test_radio_termination_test radio_ptt_hold_helper quorvane)
target_compile_definitions(test_radio_termination_test PRIVATE
  PTT_HOLD_HELPER="$<TARGET_FILE:radio_ptt_hold_helper>" QUORVANE_PROGRAM="$<TARGET_FILE:quorvane>")
