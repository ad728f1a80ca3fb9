# The Windows resources of the launcher: an .ico made from our logo at build time (ImageMagick,
# sizes 16 to 256), the application manifest (per-monitor DPI awareness v2, UTF-8 as the active
# code page, long paths, common controls 6) and the version information. Sets
# ORVIK_WINDOWS_RESOURCE to the .rc file to compile into the executable.
enable_language(RC)
find_program(ORVIK_CONVERT convert REQUIRED)

set(ORVIK_ICON "${CMAKE_CURRENT_BINARY_DIR}/orvik-launcher.ico")
add_custom_command(OUTPUT "${ORVIK_ICON}"
  COMMAND "${ORVIK_CONVERT}" "${CMAKE_CURRENT_SOURCE_DIR}/resources/orvikicon.png"
          -background none -define icon:auto-resize=256,128,64,48,32,16 "${ORVIK_ICON}"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/resources/orvikicon.png"
  COMMENT "Making the launcher's icon")

set(ORVIK_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(ORVIK_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(ORVIK_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/orvik-launcher.manifest")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/resources/windows/orvik-launcher.manifest" "${ORVIK_MANIFEST}" @ONLY)
set(ORVIK_WINDOWS_RESOURCE "${CMAKE_CURRENT_BINARY_DIR}/orvik-launcher.rc")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/resources/windows/orvik-launcher.rc.in" "${ORVIK_WINDOWS_RESOURCE}" @ONLY)
set_source_files_properties("${ORVIK_WINDOWS_RESOURCE}" PROPERTIES OBJECT_DEPENDS "${ORVIK_ICON};${ORVIK_MANIFEST}")
