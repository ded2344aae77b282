# The application core: utterance to entry through AppState (bench_core), and the long run
# that feeds hours of radio audio through the whole listening road (soak_core, a tool run by
# hand, not a test).
if(NOT TARGET quorvane_test_qt)
  return()  # built with the tests, whose helpers it shares
endif()
add_executable(bench_core ${CMAKE_CURRENT_LIST_DIR}/bench_core.cpp)
target_include_directories(bench_core PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_core PRIVATE quorvane_core quorvane_test_support quorvane_test_qt
  benchmark::benchmark)
target_compile_definitions(bench_core PRIVATE
  QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  QUORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
  QUORVANE_PYTHON="${QUORVANE_PYTHON}")

add_executable(soak_core ${CMAKE_CURRENT_LIST_DIR}/soak_core.cpp)
target_include_directories(soak_core PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(soak_core PRIVATE quorvane_core quorvane_test_support quorvane_test_qt)
target_compile_definitions(soak_core PRIVATE
  QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  QUORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
  QUORVANE_PYTHON="${QUORVANE_PYTHON}")
add_dependencies(bench_core quorvane_demo_models)

# The live transcript's latency, CPU and steadiness with a real model, fed in real time (a tool
# run by hand: see its opening comment).
add_executable(live_transcript ${CMAKE_CURRENT_LIST_DIR}/live_transcript.cpp)
target_include_directories(live_transcript PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(live_transcript PRIVATE quorvane_core quorvane_test_support quorvane_test_qt)
target_compile_definitions(live_transcript PRIVATE
  QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  QUORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(live_transcript quorvane_demo_models)
# Memory over a long run of alerts (soak_alerts, a tool run by hand).
add_executable(soak_alerts ${CMAKE_CURRENT_LIST_DIR}/soak_alerts.cpp)
target_include_directories(soak_alerts PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(soak_alerts PRIVATE quorvane_ui quorvane_test_support quorvane_test_qt)
target_compile_definitions(soak_alerts PRIVATE
  QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  QUORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
  QUORVANE_PYTHON="${QUORVANE_PYTHON}")
