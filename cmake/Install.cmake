# Installation as a desktop application, and the Debian package made from it.
#
#   <prefix>/bin/quorvane
#   <prefix>/share/quorvane/sounds/…            found by the program at <binary>/../share/quorvane
#   <prefix>/share/applications/quorvane.desktop
#   <prefix>/share/icons/hicolor/{scalable,NxN}/apps/quorvane.{svg,png}
#   <prefix>/share/metainfo/quorvane.metainfo.xml   what software centres show
#   <prefix>/share/man/man1/quorvane.1.gz
#   <prefix>/share/doc/quorvane/{copyright,changelog.gz}
#   <prefix>/share/quorvane/screenshots/main-window.png   rendered by --snapshot at install
#
# The program finds its resources relative to its binary, so the folder names are fixed here
# rather than taken from GNUInstallDirs.

# The binary needs no run path: every library it links is in the system's library folders
# (OpenBLAS through Debian's alternatives link). Without one the installed file is the one
# that was tested, unchanged.
set_target_properties(quorvane PROPERTIES SKIP_BUILD_RPATH ON)
install(TARGETS quorvane RUNTIME DESTINATION bin)
install(DIRECTORY ${QUORVANE_SHARE_DIR}/sounds DESTINATION share/quorvane)
foreach(bundled Models Packs)
  # Models and packs shipped with the program, when a build provides any.
  install(DIRECTORY ${QUORVANE_SHARE_DIR}/${bundled} DESTINATION share/quorvane OPTIONAL)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/quorvane.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/app/quorvane.svg
  DESTINATION share/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/app/png/${size}x${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME quorvane.png)
endforeach()

# The AppStream metainfo. Software centres take screenshots only from the web, and the project
# hosts none: QUORVANE_SCREENSHOT_URL names where a publisher put the installed screenshot;
# empty leaves the metainfo without one.
set(QUORVANE_SCREENSHOT_URL "" CACHE STRING
  "https:// address of the published main-window screenshot, for the AppStream metainfo")
# The project has no mail address yet: the default is in the reserved .invalid domain, which can
# never be delivered to; a publisher sets a real one.
set(QUORVANE_PACKAGE_CONTACT "Quorvane developers <quorvane@quorvane.invalid>" CACHE STRING
  "Maintainer of the Debian package, also named in its copyright file and changelog")
set(quorvane_package_dir ${PROJECT_SOURCE_DIR}/resources/package)
foreach(file copyright changelog)
  configure_file(${quorvane_package_dir}/${file}.in ${PROJECT_BINARY_DIR}/package/${file} @ONLY)
endforeach()
set(METAINFO_IN ${quorvane_package_dir}/quorvane.metainfo.xml.in)
set(METAINFO_OUT ${PROJECT_BINARY_DIR}/package/quorvane.metainfo.xml)
set(METAINFO_VERSION ${PROJECT_VERSION})
set(METAINFO_SCREENSHOT_URL ${QUORVANE_SCREENSHOT_URL})
include(${CMAKE_CURRENT_LIST_DIR}/Metainfo.cmake)
install(FILES ${PROJECT_BINARY_DIR}/package/quorvane.metainfo.xml DESTINATION share/metainfo)

# The man page and the changelog, compressed as Debian has them (-n: no name or time inside,
# so the same source gives the same bytes).
foreach(file ${quorvane_package_dir}/quorvane.1 ${PROJECT_BINARY_DIR}/package/changelog)
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/package/${name}.gz
    COMMAND gzip -9nc ${file} > ${PROJECT_BINARY_DIR}/package/${name}.gz
    DEPENDS ${file} VERBATIM)
  list(APPEND quorvane_package_files ${PROJECT_BINARY_DIR}/package/${name}.gz)
endforeach()
add_custom_target(quorvane_package_files ALL DEPENDS ${quorvane_package_files})
install(FILES ${PROJECT_BINARY_DIR}/package/quorvane.1.gz DESTINATION share/man/man1)
install(FILES ${PROJECT_BINARY_DIR}/package/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
  DESTINATION share/doc/quorvane)

# The screenshot a publisher hosts for the metainfo: the window with its sample content, drawn
# offscreen by the installed program's own --snapshot in a private home.
install(CODE "
  set(shot \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/quorvane/screenshots/main-window.png\")
  set(home \"${PROJECT_BINARY_DIR}/package/snapshot-home\")
  file(REMOVE_RECURSE \"\${home}\")
  file(MAKE_DIRECTORY \"\${home}/runtime\" \"\${home}/config\" \"\${home}/data\")
  file(CHMOD \"\${home}/runtime\" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/quorvane/screenshots\")
  message(STATUS \"Rendering: \${shot}\")
  execute_process(
    COMMAND \${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
      QT_QPA_PLATFORM=offscreen HOME=\${home} XDG_RUNTIME_DIR=\${home}/runtime
      XDG_CONFIG_HOME=\${home}/config XDG_DATA_HOME=\${home}/data
      $<TARGET_FILE:quorvane> --snapshot \${shot}
    RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"quorvane --snapshot failed: \${status}\")
  endif()
  file(REMOVE_RECURSE \"\${home}\")
")

# cpack -G DEB (or: cmake --build build --target package) makes quorvane_<version>_amd64.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR Quorvane)
set(CPACK_PACKAGE_CONTACT "${QUORVANE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VHF radio translator for Russian-speaking skippers")
# One line each as the control file shows it (at most 80 columns).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Quorvane listens to a marine VHF channel, transcribes and translates it into\n"
  "Russian on the machine, flags distress calls in a red alert list, and speaks\n"
  "the skipper's translated replies into the radio. Everything runs offline once\n"
  "a Whisper model and the language packs have been downloaded.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Debian 12 runtime packages: every library the binary links, plus what Qt and the speech
# synthesiser load at run time (the X11/Wayland platform plugins, the SVG icon plugin, the
# logbook's SQLite driver, the voices), a font with Cyrillic glyphs and Qt's own Russian texts
# (file dialog, context menus).
set(quorvane_depends
  "libc6" "libstdc++6" "libgcc-s1"
  "libqt6core6 (>= 6.4)" "libqt6gui6 (>= 6.4)" "libqt6widgets6 (>= 6.4)"
  "libqt6network6 (>= 6.4)" "libqt6concurrent6 (>= 6.4)" "libqt6svg6 (>= 6.4)"
  "libqt6sql6 (>= 6.4)" "libqt6sql6-sqlite (>= 6.4)" "qt6-qpa-plugins (>= 6.4)"
  "libpulse0" "libsoxr0" "libsndfile1" "libespeak-ng1" "espeak-ng-data"
  "festival" "festvox-us-slt-hts" "festvox-italp16k"
  "libopenblas0-pthread | libopenblas0" "libfftw3-single3" "zlib1g" "libsentencepiece0"
  "libzip4" "libssl3" "libhamlib4" "libspeexdsp1" "libstemmer0d"
  "fonts-dejavu-core" "qt6-translations-l10n")
list(JOIN quorvane_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "adwaita-icon-theme, pulseaudio | pipewire-pulse")
include(CPack)
