# Alert detection and speech segmentation, the per-utterance and per-buffer work of listening.
add_executable(bench_language ${CMAKE_CURRENT_LIST_DIR}/bench_language.cpp)
target_include_directories(bench_language PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(bench_language PRIVATE quorvane_language quorvane_audio benchmark::benchmark)
