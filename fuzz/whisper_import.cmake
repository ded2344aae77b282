# Parsers of the text files of a transformers-layout Whisper folder. The bounded run starts from
# the files of a tiny generated folder (fuzz/whisper_import_seeds.py).
quorvane_fuzzer(fuzz_whisper_import_text ${CMAKE_CURRENT_LIST_DIR}/fuzz_whisper_import_text.cpp
  quorvane_whisper_import)
if(QUORVANE_TESTS)
  set(_folder ${CMAKE_BINARY_DIR}/fuzz-data/whisper-import/folder)
  set(_seeds ${CMAKE_BINARY_DIR}/fuzz-corpus/whisper-import)
  add_test(NAME fuzz_whisper_import_text_bounded
    COMMAND sh -c "if [ ! -f '${_seeds}/config' ]; then \
        OPENBLAS_NUM_THREADS=1 '${QUORVANE_PYTHON}' '${PROJECT_SOURCE_DIR}/tools/whisper/make_hf_model.py' \
          --folder '${_folder}' --out '${_folder}/reference.bin' --state 32 --heads 1 --enc-layers 1 \
          --dec-layers 1 --vocab-count 260 --tokenizer both && \
        '${QUORVANE_PYTHON}' '${CMAKE_CURRENT_LIST_DIR}/whisper_import_seeds.py' '${_folder}' '${_seeds}'; fi && \
      '$<TARGET_FILE:fuzz_whisper_import_text>' -max_total_time=20 -seed=1 -max_len=8192 -rss_limit_mb=2048 '${_seeds}'")
endif()
