# Audio-file decoding (libsndfile, downmix, resampling) on arbitrary bytes.
quorvane_fuzzer(fuzz_audio_file ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_audio_file.cpp quorvane_audio)

# A bounded run under CTest, seeded with one short file of each container libsndfile reads.
set(audio_corpus ${CMAKE_CURRENT_BINARY_DIR}/audio_corpus)
find_program(QUORVANE_SOX sox)
if(QUORVANE_SOX)
  set(sox_seeds
    "-r 8000 -c 1 a.wav" "-r 22050 -c 2 -b 24 b.flac" "-r 44100 -c 2 c.ogg" "-r 11025 -c 1 d.au"
    "-r 16000 -c 3 e.aiff" "-r 48000 -c 1 -e floating-point f.wav" "-r 8000 -c 1 -e u-law g.wav"
    "-r 8000 -c 1 -e ima-adpcm h.wav")
  set(seed_script "cd '${audio_corpus}'")
  foreach(seed ${sox_seeds})
    string(APPEND seed_script " && ${QUORVANE_SOX} -n ${seed} synth 0.03 sine 300")
  endforeach()
  add_test(NAME fuzz_audio_file_seeds COMMAND sh -c "${seed_script}")
  set_tests_properties(fuzz_audio_file_seeds PROPERTIES FIXTURES_SETUP fuzz_audio_corpus)
endif()
file(MAKE_DIRECTORY ${audio_corpus})
add_test(NAME fuzz_audio_file_run
  COMMAND fuzz_audio_file -max_total_time=30 -seed=1 -max_len=8192 -rss_limit_mb=2048 -timeout=10
          ${audio_corpus})
set_tests_properties(fuzz_audio_file_run PROPERTIES FIXTURES_REQUIRED fuzz_audio_corpus)
set_tests_properties(fuzz_audio_file_run PROPERTIES ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/third_party_leaks.supp:print_suppressions=0")
