# The child process of the crash test.
add_executable(logbook_writer_helper ${CMAKE_CURRENT_LIST_DIR}/logbook_writer_helper.cpp)
target_link_libraries(logbook_writer_helper PRIVATE quorvane_logbook)
add_dependencies(test_logbook_logbook_failure_test logbook_writer_helper)
target_compile_definitions(test_logbook_logbook_failure_test PRIVATE
  LOGBOOK_WRITER_HELPER="$<TARGET_FILE:logbook_writer_helper>")
