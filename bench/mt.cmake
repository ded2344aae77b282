# Translation engine: ms per message for base- and big-shaped random int8 packs (generated
# into the build tree on first run), and the int8 kernel against dequantize + sgemm.
add_executable(bench_mt ${CMAKE_CURRENT_LIST_DIR}/bench_mt.cpp)
target_link_libraries(bench_mt PRIVATE quorvane_mt benchmark::benchmark)
target_compile_definitions(bench_mt PRIVATE
  QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  QUORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
  QUORVANE_PYTHON="${QUORVANE_PYTHON}")
