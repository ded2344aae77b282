# spoken_form_lines: the radio reading of figures and call signs, for tools/voice/intelligibility.py.
add_executable(spoken_form_lines ${CMAKE_CURRENT_LIST_DIR}/voice/spoken_form_lines.cpp)
target_link_libraries(spoken_form_lines PRIVATE quorvane_language)
