# The child process of the logbook crash test: the state listening, entries shown one by one.
add_executable(core_shown_entries_helper ${CMAKE_CURRENT_LIST_DIR}/shown_entries_helper.cpp)
target_link_libraries(core_shown_entries_helper PRIVATE quorvane_core)
add_dependencies(test_core_logbook_test core_shown_entries_helper)
target_compile_definitions(test_core_logbook_test PRIVATE
  SHOWN_ENTRIES_HELPER="$<TARGET_FILE:core_shown_entries_helper>")
