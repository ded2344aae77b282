# The alert chime and the beep, generated at build time into the run-time resources.
add_executable(quorvane_make_sounds ${CMAKE_CURRENT_SOURCE_DIR}/sounds/make_sounds.cpp)
set(QUORVANE_SOUNDS_DIR ${QUORVANE_SHARE_DIR}/sounds)
add_custom_command(
  OUTPUT ${QUORVANE_SOUNDS_DIR}/alert.wav ${QUORVANE_SOUNDS_DIR}/beep.wav
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORVANE_SOUNDS_DIR}
  COMMAND quorvane_make_sounds ${QUORVANE_SOUNDS_DIR}
  DEPENDS quorvane_make_sounds
  COMMENT "Generating the alert and beep sounds")
add_custom_target(quorvane_sounds ALL
  DEPENDS ${QUORVANE_SOUNDS_DIR}/alert.wav ${QUORVANE_SOUNDS_DIR}/beep.wav)
