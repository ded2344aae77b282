# mt_translate: one pack folder, text in, translation out (for trying packs by hand).
add_executable(mt_translate ${CMAKE_CURRENT_LIST_DIR}/mt/mt_translate.cpp)
target_link_libraries(mt_translate PRIVATE quorvane_mt)
