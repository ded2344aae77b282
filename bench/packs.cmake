# Pack installation and the translator's own cost around the engine.
add_executable(bench_packs ${CMAKE_CURRENT_SOURCE_DIR}/bench_packs.cpp)
target_link_libraries(bench_packs PRIVATE quorvane_packs quorvane_adapters benchmark::benchmark)
target_compile_definitions(bench_packs PRIVATE
  QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUORVANE_PYTHON="${QUORVANE_PYTHON}")
