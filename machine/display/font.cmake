# The built-in character sets of the emulated VGA: its own, the IBM VGA font, and Terminus,
# converted at build time from Debian's Terminus fonts (xfonts-terminus-dos for code page 437,
# xfonts-terminus for two glyphs it lacks).
pkg_check_modules(ZLIB_FOR_FONT REQUIRED IMPORTED_TARGET zlib)
set(VGASHOW_FONT_DIR /usr/share/fonts/X11/misc CACHE PATH "Where the Terminus PCF fonts are")
set(VGASHOW_FONT_CP437 ${VGASHOW_FONT_DIR}/ter-u16n_ibm437.pcf.gz)
set(VGASHOW_FONT_UNICODE ${VGASHOW_FONT_DIR}/ter-u16n_unicode.pcf.gz)
foreach(font ${VGASHOW_FONT_CP437} ${VGASHOW_FONT_UNICODE})
  if(NOT EXISTS ${font})
    message(FATAL_ERROR "${font} is missing: install xfonts-terminus-dos and xfonts-terminus")
  endif()
endforeach()
# The card's own set, the IBM VGA font, as libansilove draws it: taken from Debian's package of
# the library (libansilove1, which ansilove brings) at configure time, the one block of 4,096
# bytes in it that begins with the VGA's blank and smiley and has the digest recorded here.
# Without it the card draws with Terminus, which stays in the build for --character-set.
find_library(VGASHOW_ANSILOVE_LIBRARY NAMES libansilove.so.1 ansilove
             DOC "libansilove (Debian libansilove1), the source of the VGA's 8x16 character set")
set(VGASHOW_VGA_FONT_SHA256 f21bbc07e3de4613799e38310d39ab61b16d22a2a0a767d987538082c23cf8ef)
set(VGASHOW_VGA_FONT_HEX ${CMAKE_BINARY_DIR}/generated/vga_font_8x16.hex)
set(VGASHOW_VGA_FONT_LICENSE ${CMAKE_SOURCE_DIR}/LICENSES/libansilove-BSD-2-Clause.txt)
set(vga_font_found FALSE)
if(VGASHOW_ANSILOVE_LIBRARY AND EXISTS ${VGASHOW_ANSILOVE_LIBRARY})
  file(READ ${VGASHOW_ANSILOVE_LIBRARY} library_hex HEX)
  # Glyph 00h blank, glyph 01h the smiley of the VGA.
  set(signature 0000000000000000000000000000000000007e81a58181bd9981817e00000000)
  string(LENGTH "${library_hex}" library_length)
  set(from 0)
  while(NOT vga_font_found)
    string(SUBSTRING "${library_hex}" ${from} -1 rest)
    string(FIND "${rest}" ${signature} at)
    if(at EQUAL -1)
      break()
    endif()
    math(EXPR start "${from} + ${at}")
    math(EXPR from "${start} + 2")
    math(EXPR end "${start} + 8192")
    if(end GREATER library_length OR NOT start MATCHES "[02468]$")
      continue()
    endif()
    string(SUBSTRING "${library_hex}" ${start} 8192 block)
    string(SHA256 digest "${block}")
    if(digest STREQUAL VGASHOW_VGA_FONT_SHA256)
      file(WRITE ${VGASHOW_VGA_FONT_HEX} "${block}")
      set(vga_font_found TRUE)
    endif()
  endwhile()
endif()
set(VGASHOW_VGA_FONT_FOUND ${vga_font_found})
if(vga_font_found)
  message(STATUS "The VGA's character set: the IBM VGA font of ${VGASHOW_ANSILOVE_LIBRARY}")
  set(VGA_FONT_ARGUMENTS ${VGASHOW_VGA_FONT_HEX} ${VGASHOW_VGA_FONT_LICENSE})
else()
  message(WARNING "libansilove1 (ansilove) with the IBM VGA font was not found: the VGA's "
                  "character set is Terminus")
  set(VGA_FONT_ARGUMENTS)
endif()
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
          ${CMAKE_SOURCE_DIR}/LICENSES/Terminus-OFL.txt ${VGASHOW_FONT_SOURCE} ${VGA_FONT_ARGUMENTS}
  DEPENDS convert_pcf ${VGASHOW_FONT_CP437} ${VGASHOW_FONT_UNICODE} ${CMAKE_SOURCE_DIR}/LICENSES/Terminus-OFL.txt
          ${VGA_FONT_ARGUMENTS}
  COMMENT "converting the IBM VGA and Terminus 8x16 fonts into the built-in character sets")
list(APPEND MACHINE_GENERATED_SOURCES ${VGASHOW_FONT_SOURCE})
