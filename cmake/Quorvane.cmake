# Build helpers shared by every folder.
#
# quorvane_library(<target> [PUBLIC <libs>...] [PRIVATE <libs>...] [VALUE_TYPES <headers>...])
#   One static library from the .cpp/.h files of the calling folder. Include paths start
#   below src/, so headers are included as "engine/nn/thread_pool.h", "language/langs.h", ...
#   The library and its dependants see only this folder's headers: the include root is a
#   folder of the build tree holding nothing but a link to this folder. PUBLIC libraries are
#   the ones this folder's headers include, and their headers reach the dependants too;
#   PRIVATE ones are linked but stay out of the dependants' reach, so an include that crosses
#   a boundary does not compile. VALUE_TYPES names headers of plain Qt Core values that a
#   library above may pass on without exposing the rest of this folder: they make up
#   <target>_values, a header-only target whose include root holds only those headers.
#
# quorvane_tests([LIBS <libs>...] [PROPERTIES <name> <value>...])
#   One GoogleTest executable per *_test.cpp in the calling folder, registered with CTest.
#   Any *.cmake file in the folder is included afterwards, for tests that need more set-up.

set(CMAKE_AUTOMOC ON)
include(GoogleTest)

# Makes <root>/<folder> a symbolic link to `source` (a folder or a file).
function(quorvane_include_link root folder source)
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${source} ${root}/${folder} SYMBOLIC)
endfunction()

function(quorvane_library target)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE;VALUE_TYPES" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorvane_library(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  quorvane_include_link(${root} ${folder} ${CMAKE_CURRENT_SOURCE_DIR})

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(sources)
    add_library(${target} STATIC ${sources} ${headers})
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  else()
    add_library(${target} INTERFACE ${headers})
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC} ${ARG_PRIVATE})
  endif()

  if(ARG_VALUE_TYPES)
    set(values_root ${PROJECT_BINARY_DIR}/include/${target}_values)
    file(REMOVE_RECURSE ${values_root})
    foreach(header ${ARG_VALUE_TYPES})
      if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
        message(FATAL_ERROR "quorvane_library(${target}): no value-type header ${header}")
      endif()
      quorvane_include_link(${values_root} ${folder}/${header} ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    endforeach()
    add_library(${target}_values INTERFACE)
    target_include_directories(${target}_values INTERFACE ${values_root})
    target_link_libraries(${target}_values INTERFACE Qt6::Core)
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
