# safetensors reader. The bounded run starts from two small files written by the seed script.
quorvane_fuzzer(fuzz_safetensors ${CMAKE_CURRENT_LIST_DIR}/fuzz_safetensors.cpp quorvane_formats)
if(QUORVANE_TESTS)
  set(_seeds ${CMAKE_BINARY_DIR}/fuzz-corpus/safetensors)
  add_test(NAME fuzz_safetensors_bounded
    COMMAND sh -c "'${QUORVANE_PYTHON}' '${CMAKE_CURRENT_LIST_DIR}/safetensors_seeds.py' '${_seeds}' && \
      '$<TARGET_FILE:fuzz_safetensors>' -max_total_time=20 -seed=1 -max_len=4096 -rss_limit_mb=2048 '${_seeds}'")
endif()
