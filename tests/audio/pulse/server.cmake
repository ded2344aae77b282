# One private PulseAudio for the whole audio run: started before the first test that needs
# it, stopped by PID after the last. Its address is in ${QUORVANE_AUDIO_PULSE_DIR}/env.
set(QUORVANE_AUDIO_PULSE_DIR ${PROJECT_BINARY_DIR}/audio-pulse)
add_test(NAME audio_pulse_start
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/pulse_server.sh start ${QUORVANE_AUDIO_PULSE_DIR})
add_test(NAME audio_pulse_stop
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/pulse_server.sh stop ${QUORVANE_AUDIO_PULSE_DIR})
set_tests_properties(audio_pulse_start PROPERTIES FIXTURES_SETUP audio_pulse TIMEOUT 60)
set_tests_properties(audio_pulse_stop PROPERTIES FIXTURES_CLEANUP audio_pulse TIMEOUT 60)
