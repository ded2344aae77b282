# The Marian importer's pickle, archive and config readers. The bounded run starts from seeds
# the seed script writes (a hand-made small state dict, the committed test checkpoint's pickle,
# its config).
quorvane_fuzzer(fuzz_mt_import ${CMAKE_CURRENT_LIST_DIR}/fuzz_mt_import.cpp quorvane_mt_import)
if(QUORVANE_TESTS)
  set(_seeds ${CMAKE_BINARY_DIR}/fuzz-corpus/mt-import)
  add_test(NAME fuzz_mt_import_bounded
    COMMAND sh -c "'${QUORVANE_PYTHON}' '${CMAKE_CURRENT_LIST_DIR}/mt_import_seeds.py' '${_seeds}' && \
      '$<TARGET_FILE:fuzz_mt_import>' -max_total_time=20 -seed=1 -max_len=16384 -rss_limit_mb=2048 '${_seeds}'")
endif()
