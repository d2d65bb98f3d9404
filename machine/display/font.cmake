# The built-in character set of the emulated VGA: converted at build time from Debian's Terminus
# fonts (xfonts-terminus-dos for code page 437, xfonts-terminus for two glyphs it lacks).
pkg_check_modules(ZLIB_FOR_FONT REQUIRED IMPORTED_TARGET zlib)
set(VGASHOW_FONT_DIR /usr/share/fonts/X11/misc CACHE PATH "Where the Terminus PCF fonts are")
set(VGASHOW_FONT_CP437 ${VGASHOW_FONT_DIR}/ter-u16n_ibm437.pcf.gz)
set(VGASHOW_FONT_UNICODE ${VGASHOW_FONT_DIR}/ter-u16n_unicode.pcf.gz)
foreach(font ${VGASHOW_FONT_CP437} ${VGASHOW_FONT_UNICODE})
  if(NOT EXISTS ${font})
    message(FATAL_ERROR "${font} is missing: install xfonts-terminus-dos and xfonts-terminus")
  endif()
endforeach()
# The PCF reader is the authoring library's.
add_executable(convert_pcf ${CMAKE_SOURCE_DIR}/machine/display/builtin_font_tool/convert_pcf.cpp
  ${CMAKE_SOURCE_DIR}/authoring/pcf_font.cpp ${CMAKE_SOURCE_DIR}/authoring/input.cpp
  ${CMAKE_SOURCE_DIR}/authoring/text.cpp)
target_include_directories(convert_pcf PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(convert_pcf PRIVATE PkgConfig::ZLIB_FOR_FONT)
target_compile_options(convert_pcf PRIVATE ${VGASHOW_WARNINGS})
set(VGASHOW_FONT_SOURCE ${CMAKE_BINARY_DIR}/generated/builtin_font.cpp)
add_custom_command(OUTPUT ${VGASHOW_FONT_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND convert_pcf ${VGASHOW_FONT_CP437} ${VGASHOW_FONT_UNICODE}
          ${CMAKE_SOURCE_DIR}/LICENSES/Terminus-OFL.txt ${VGASHOW_FONT_SOURCE}
  DEPENDS convert_pcf ${VGASHOW_FONT_CP437} ${VGASHOW_FONT_UNICODE} ${CMAKE_SOURCE_DIR}/LICENSES/Terminus-OFL.txt
  COMMENT "converting the Terminus 8x16 fonts into the built-in character set")
list(APPEND MACHINE_GENERATED_SOURCES ${VGASHOW_FONT_SOURCE})
