# Both engines at once on one budget of threads: wall time and runnable threads.
add_executable(bench_concurrency ${CMAKE_CURRENT_LIST_DIR}/bench_concurrency.cpp)
target_include_directories(bench_concurrency PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(bench_concurrency PRIVATE quorvane_whisper quorvane_mt benchmark::benchmark)
target_compile_definitions(bench_concurrency PRIVATE
  QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  QUORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
  QUORVANE_PYTHON="${QUORVANE_PYTHON}")
