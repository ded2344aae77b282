# cmake --install into a temporary prefix, the .deb made by CPack, desktop-file-validate.
# The package is a release artefact: the sanitizer build (which also links libraries the
# release build drops as unneeded) is not packaged.
if(NOT QUORVANE_SANITIZE)
  add_test(NAME ui_install_and_package
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${PROJECT_BINARY_DIR}
            ${PROJECT_BINARY_DIR}/install-test)
  set_tests_properties(ui_install_and_package PROPERTIES TIMEOUT 120)
endif()
