# Model-loader fuzzer. The CTest entry makes seeds with the model generator (a tiny complete
# model and a header-only prefix of it) and runs a 30 s fuzzing session on them.
quorvane_fuzzer(fuzz_whisper_model ${CMAKE_CURRENT_LIST_DIR}/fuzz_whisper_model.cpp quorvane_whisper)
if(QUORVANE_TESTS)
  set(_seeds ${CMAKE_BINARY_DIR}/fuzz-corpus/whisper-model)
  add_test(NAME fuzz_whisper_model_bounded
    COMMAND sh -c "mkdir -p '${_seeds}' && \
      if [ ! -f '${_seeds}/tiny.bin' ]; then \
        OPENBLAS_NUM_THREADS=1 '${QUORVANE_PYTHON}' '${PROJECT_SOURCE_DIR}/tools/whisper/make_model.py' --out '${_seeds}/tiny.bin' \
          --type q4_0 --state 32 --heads 1 --enc-layers 1 --dec-layers 1 --vocab-count 256 && \
        head -c 70000 '${_seeds}/tiny.bin' > '${_seeds}/prefix.bin'; fi && \
      '$<TARGET_FILE:fuzz_whisper_model>' -max_total_time=30 -seed=1 -max_len=1200000 -rss_limit_mb=4096 '${_seeds}'")
endif()
