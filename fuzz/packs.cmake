# Pack installation from untrusted archives.
quorvane_fuzzer(fuzz_pack_install ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_pack_install.cpp quorvane_packs)

# Seed: a pack-shaped archive written by CMake's own ZIP writer, so the fuzzer starts from
# inputs that get past the archive checks.
set(pack_seed ${CMAKE_CURRENT_BINARY_DIR}/pack_seed)
file(WRITE ${pack_seed}/src/en_ru/metadata.json
  "{\"package_version\": \"1.9\", \"from_code\": \"en\", \"to_code\": \"ru\"}")
file(WRITE ${pack_seed}/src/en_ru/sentencepiece.model "tokenizer")
file(WRITE ${pack_seed}/src/en_ru/model/model.bin "model")
file(WRITE ${pack_seed}/src/en_ru/model/config.json "{}")
file(MAKE_DIRECTORY ${pack_seed}/seeds ${pack_seed}/found)
add_custom_command(OUTPUT ${pack_seed}/seeds/en_ru.argosmodel
  COMMAND ${CMAKE_COMMAND} -E chdir ${pack_seed}/src
          ${CMAKE_COMMAND} -E tar cf ${pack_seed}/seeds/en_ru.argosmodel --format=zip en_ru
  VERBATIM)
add_custom_target(fuzz_pack_install_seed ALL DEPENDS ${pack_seed}/seeds/en_ru.argosmodel)

add_test(NAME fuzz_pack_install_bounded
  COMMAND fuzz_pack_install -max_total_time=20 -seed=1 -rss_limit_mb=2048
          ${pack_seed}/found ${pack_seed}/seeds)
