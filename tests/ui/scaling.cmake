# The scaling test again on scaled desktops: Qt reads the scale when the application starts, so
# each scale is its own run of the test program.
foreach(scale 1.5 2)
  string(REPLACE "." "_" label ${scale})
  add_test(NAME WindowScaling.AtScale${label}
    COMMAND test_ui_window_scaling_test --gtest_filter=WindowScaling.*)
  set_tests_properties(WindowScaling.AtScale${label} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=${scale}" TIMEOUT 120)
endforeach()
