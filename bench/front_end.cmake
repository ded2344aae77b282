# The radio front end: CPU per second of audio, and its effect on noisy synthetic calls (signal
# to distortion, segmentation, gain over squelch tails); the segmenter's steady-noise following.
add_executable(bench_front_end ${CMAKE_CURRENT_LIST_DIR}/bench_front_end.cpp)
target_link_libraries(bench_front_end PRIVATE quorvane_audio benchmark::benchmark)
