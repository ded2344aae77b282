# Build helpers shared by every folder.
#
# quorvane_library(<target> [DEPS <libs>...])
#   One static library from the .cpp/.h files of the calling folder. Include paths start
#   below src/, so headers are included as "engine/nn/thread_pool.h", "language/langs.h", ...
#
# quorvane_tests([LIBS <libs>...] [PROPERTIES <name> <value>...])
#   One GoogleTest executable per *_test.cpp in the calling folder, registered with CTest.
#   Any *.cmake file in the folder is included afterwards, for tests that need more set-up.

set(CMAKE_AUTOMOC ON)
include(GoogleTest)

function(quorvane_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(sources)
    add_library(${target} STATIC ${sources} ${headers})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE ${headers})
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Paths tests need are compiled in (QUORVANE_SOURCE_DIR, QUORVANE_BINARY_DIR, QUORVANE_PYTHON).
# Every test runs with QT_QPA_PLATFORM=offscreen; a test that needs more environment sets it
# itself (gtest's discovery cannot carry a list-valued ENVIRONMENT through).

function(quorvane_tests)
  cmake_parse_arguments(ARG "" "" "LIBS;PROPERTIES" ${ARGN})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_support.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(exe test_${prefix}_${name})
    add_executable(${exe} ${src} ${support})
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
    target_compile_definitions(${exe} PRIVATE
      QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      QUORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
      QUORVANE_PYTHON="${QUORVANE_PYTHON}")
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${ARG_PROPERTIES})
  endforeach()
  file(GLOB extras CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(extra ${extras})
    include(${extra})
  endforeach()
endfunction()
