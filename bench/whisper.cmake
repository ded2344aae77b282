# Whisper engine benchmarks: generated base- and small-shaped models (made on first run under
# the build tree, never committed), the machine's own sgemm rate and memory bandwidth.
add_executable(bench_whisper ${CMAKE_CURRENT_LIST_DIR}/bench_whisper.cpp)
target_include_directories(bench_whisper PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(bench_whisper PRIVATE quorvane_whisper benchmark::benchmark)
target_compile_definitions(bench_whisper PRIVATE
  QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  QUORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
  QUORVANE_PYTHON="${QUORVANE_PYTHON}")
