# Audio-file loading, text clean-up, and what the Transcriber adds around a recognition.
add_executable(bench_recog ${CMAKE_CURRENT_LIST_DIR}/bench_recog.cpp)
target_include_directories(bench_recog PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(bench_recog PRIVATE quorvane_adapters quorvane_audio benchmark::benchmark)
target_compile_definitions(bench_recog PRIVATE
  QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  QUORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
  QUORVANE_PYTHON="${QUORVANE_PYTHON}")
