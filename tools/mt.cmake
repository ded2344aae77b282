# mt_translate: one pack folder, text in, translation out (for trying packs by hand).
add_executable(mt_translate ${CMAKE_CURRENT_LIST_DIR}/mt/mt_translate.cpp)
target_link_libraries(mt_translate PRIVATE quorvane_mt)

# mt_import: a Marian checkpoint folder into a language pack (see tools/mt/README.md).
add_executable(mt_import ${CMAKE_CURRENT_LIST_DIR}/mt/mt_import.cpp)
target_link_libraries(mt_import PRIVATE quorvane_mt_import)
