# cmake -DFUZZER=<binary> -DFOLDERS=<source folders> -DSYMBOLIZER=<llvm-symbolizer> -P ...
#
# Fails unless every folder's library was compiled with -fsanitize=fuzzer-no-link: the fuzzer
# lists each instrumented function, covered or not, with its source file, and a function defined
# in a folder's .cpp file is compiled only into that folder's library. (Headers do not count:
# their inline functions are instrumented wherever they are included.)
if(NOT SYMBOLIZER)
  message(FATAL_ERROR "llvm-symbolizer is needed to read the coverage tables (Debian: llvm)")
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
list(LENGTH functions count)
set(missing)
foreach(folder ${FOLDERS})
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${folder}")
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
message(STATUS "${name}: ${count} instrumented functions; every library of the target is "
               "among them")
