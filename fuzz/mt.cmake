# model.bin parsing and network construction. The bounded run starts from a tiny model the
# pack generator writes at test time.
quorvane_fuzzer(fuzz_mt_model_file ${CMAKE_CURRENT_LIST_DIR}/fuzz_mt_model_file.cpp quorvane_mt)

if(QUORVANE_TESTS)
  set(corpus ${CMAKE_BINARY_DIR}/fuzz-data/mt/corpus)
  add_test(NAME fuzz_mt_model_file_corpus
    COMMAND ${CMAKE_COMMAND} -E env OPENBLAS_NUM_THREADS=1 ${QUORVANE_PYTHON}
      ${PROJECT_SOURCE_DIR}/tools/mt/make_ct2_model.py --out ${CMAKE_BINARY_DIR}/fuzz-data/mt/pack
      --d-model 8 --ffn 16 --heads 2 --enc-layers 1 --dec-layers 1 --pieces 60 --positions 8
      --corpus-copy ${corpus})
  set_tests_properties(fuzz_mt_model_file_corpus PROPERTIES FIXTURES_SETUP mt_fuzz_corpus)
  add_test(NAME fuzz_mt_model_file_bounded
    COMMAND fuzz_mt_model_file -runs=30000 -max_len=16384 -seed=1 ${corpus})
  set_tests_properties(fuzz_mt_model_file_bounded PROPERTIES
    FIXTURES_REQUIRED mt_fuzz_corpus TIMEOUT 900)
endif()
