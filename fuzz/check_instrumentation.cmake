# cmake -DFUZZER=<binary> -DFOLDERS=<source folders> -DSYMBOLIZER=<llvm-symbolizer>
#       -DDWARFDUMP=<llvm-dwarfdump> -P ...
#
# Fails unless every folder's library was compiled with -fsanitize=fuzzer-no-link: the fuzzer
# lists each instrumented function, covered or not, with its source file, and a function defined
# in a folder's .cpp file is compiled only into that folder's library. (Headers do not count:
# their inline functions are instrumented wherever they are included.) A folder none of whose
# .cpp files the linker took into the binary (a library the target links only for a header's
# inline code) has nothing to instrument: the binary's compile units tell which were taken.
if(NOT SYMBOLIZER OR NOT DWARFDUMP)
  message(FATAL_ERROR "llvm-symbolizer and llvm-dwarfdump are needed to read the coverage "
                      "tables and the compile units (Debian: llvm)")
endif()
get_filename_component(name ${FUZZER} NAME)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "ASAN_OPTIONS=external_symbolizer_path=${SYMBOLIZER}"
          ${FUZZER} -runs=0 -print_coverage=1
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status
  TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${name} failed (${status}):\n${err}")
endif()
string(REGEX MATCHALL "[A-Z]*COVERED_FUNC: [^\n]*" functions "${out}\n${err}")
execute_process(
  COMMAND ${DWARFDUMP} --debug-info --recurse-depth=0 ${FUZZER}
  OUTPUT_VARIABLE units RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DWARFDUMP} could not read ${name} (${status})")
endif()
list(LENGTH functions count)
set(missing)
set(unlinked)
foreach(folder ${FOLDERS})
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${folder}")
  if(NOT units MATCHES "\"${pattern}/[^/\"]+\\.cpp\"")
    list(APPEND unlinked ${folder})
    continue()
  endif()
  set(seen FALSE)
  foreach(line ${functions})
    if(line MATCHES " ${pattern}/[^/ ]+\\.cpp:[0-9]+$")
      set(seen TRUE)
      break()
    endif()
  endforeach()
  if(NOT seen)
    list(APPEND missing ${folder})
  endif()
endforeach()
if(missing)
  string(REPLACE ";" "\n  " missing "${missing}")
  message(FATAL_ERROR "${name}: no coverage instrumentation in the code of\n  ${missing}\n"
                      "(compile those libraries with -fsanitize=fuzzer-no-link)")
endif()
if(unlinked)
  string(REPLACE ";" ", " unlinked "${unlinked}")
  message(STATUS "${name}: no code linked from ${unlinked}")
endif()
message(STATUS "${name}: ${count} instrumented functions; every library of the target whose "
               "code is linked is among them")
