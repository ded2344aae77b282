# whisper_transcribe: one model file, audio in, segments, times and peak memory out.
add_executable(whisper_transcribe ${CMAKE_CURRENT_LIST_DIR}/whisper/whisper_transcribe.cpp)
target_link_libraries(whisper_transcribe PRIVATE quorvane_whisper)

# whisper_paths: the encoder's byte and float paths compared on real clips (log-probabilities,
# greedy text, encoder time).
add_executable(whisper_paths ${CMAKE_CURRENT_LIST_DIR}/whisper/whisper_paths.cpp)
target_link_libraries(whisper_paths PRIVATE quorvane_whisper)

# whisper_import: a transformers-layout folder in, a ggml file out, with size and time.
add_executable(whisper_import ${CMAKE_CURRENT_LIST_DIR}/whisper/whisper_import.cpp)
target_link_libraries(whisper_import PRIVATE quorvane_whisper_import)
