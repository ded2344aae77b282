# Installation as a desktop application, and the Debian package made from it.
#
#   <prefix>/bin/quorvane
#   <prefix>/share/quorvane/sounds/…            found by the program at <binary>/../share/quorvane
#   <prefix>/share/applications/quorvane.desktop
#   <prefix>/share/icons/hicolor/{scalable,NxN}/apps/quorvane.{svg,png}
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

# cpack -G DEB (or: cmake --build build --target package) makes quorvane_<version>_amd64.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR Quorvane)
set(CPACK_PACKAGE_CONTACT "Quorvane developers <quorvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VHF radio translator for Russian-speaking skippers")
set(CPACK_PACKAGE_DESCRIPTION
  "Quorvane listens to a marine VHF channel, transcribes and translates it into Russian on the \
machine, flags distress calls in a red alert list, and speaks the skipper's translated replies \
into the radio. Everything runs offline once a Whisper model and the language packs have been \
downloaded.")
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
