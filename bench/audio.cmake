# Capture cost and click-to-callback latency. The latency part runs against a private
# PulseAudio it starts itself (the tests' script) unless PULSE_SERVER names one.
add_executable(bench_audio ${CMAKE_CURRENT_SOURCE_DIR}/bench_audio.cpp)
target_link_libraries(bench_audio PRIVATE quorvane_audio benchmark::benchmark)
target_compile_definitions(bench_audio PRIVATE QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
