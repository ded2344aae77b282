# The logbook at 100 000 entries (search, size), append cost and latency, clip size.
add_executable(bench_logbook ${CMAKE_CURRENT_LIST_DIR}/bench_logbook.cpp)
target_link_libraries(bench_logbook PRIVATE quorvane_logbook quorvane_audio benchmark::benchmark)
target_compile_definitions(bench_logbook PRIVATE QUORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
