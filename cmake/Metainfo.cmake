# Writes the AppStream metainfo from its template, with a screenshot only when one is published.
# Included by Install.cmake, or run alone (the install test checks the screenshot form with it):
#   cmake -DMETAINFO_IN=<template> -DMETAINFO_OUT=<file> -DMETAINFO_VERSION=<x.y.z>
#         [-DMETAINFO_SCREENSHOT_URL=https://...] -P Metainfo.cmake
set(QUORVANE_METAINFO_SCREENSHOTS "")
if(METAINFO_SCREENSHOT_URL)
  string(CONCAT QUORVANE_METAINFO_SCREENSHOTS
    "  <screenshots>\n"
    "    <screenshot type=\"default\">\n"
    "      <caption>The main window: a Mayday in the transcript and among the alerts</caption>\n"
    "      <image type=\"source\">${METAINFO_SCREENSHOT_URL}</image>\n"
    "    </screenshot>\n"
    "  </screenshots>\n")
endif()
set(PROJECT_VERSION ${METAINFO_VERSION})
configure_file(${METAINFO_IN} ${METAINFO_OUT} @ONLY)
