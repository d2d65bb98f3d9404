# The delivered show: its editable sources in content/, the tools of ours that build them
# (content/tools/), and the library `show_content` that carries the generated payload.

set(VGASHOW_TERMINUS_FONT /usr/share/fonts/X11/misc/ter-u14n_ibm437.pcf.gz
    CACHE FILEPATH "8x14 CP437 Terminus font (Debian xfonts-terminus-dos)")
foreach(input VGASHOW_TERMINUS_FONT VGASHOW_GENMIDI_BANK)
  if(NOT EXISTS ${${input}})
    message(FATAL_ERROR "${input}: ${${input}} is missing; install the package (scripts/setup.sh) "
                        "or point ${input} at the file")
  endif()
endforeach()

# The built-in show's own source formats (score, picture text and colour layers, glyph strips);
# everything else comes from the authoring library.
add_library(show_tools STATIC
  content/tools/score.cpp
  content/tools/show_sources.cpp)
target_include_directories(show_tools PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/player)
target_link_libraries(show_tools PUBLIC authoring)
target_compile_options(show_tools PRIVATE ${VGASHOW_WARNINGS})

foreach(tool score2mid mid2cmf makeshow)
  add_executable(${tool} content/tools/${tool}.cpp)
  target_link_libraries(${tool} PRIVATE show_tools output_files)
  target_compile_options(${tool} PRIVATE ${VGASHOW_WARNINGS})
endforeach()

set(SHOW_DIR ${CMAKE_BINARY_DIR}/content)
set(SHOW_MIDI ${SHOW_DIR}/music.mid)
set(SHOW_CMF ${SHOW_DIR}/music.cmf)
set(SHOW_PAYLOAD ${SHOW_DIR}/show_payload.bin)
set(SHOW_SOURCE ${SHOW_DIR}/builtin_show_data.cpp)
set(SHOW_SETTINGS "03 03 02 17 01")

add_custom_command(OUTPUT ${SHOW_MIDI}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SHOW_DIR}
  COMMAND score2mid ${CMAKE_SOURCE_DIR}/content/music.score ${SHOW_MIDI}
  DEPENDS score2mid ${CMAKE_SOURCE_DIR}/content/music.score
  COMMENT "score to MIDI: content/music.score" VERBATIM)
# Header, texts up to the instrument block at 46h, then the instruments and the music.
add_custom_command(OUTPUT ${SHOW_CMF}
  COMMAND mid2cmf --ticks-per-second 96 --instrument-block 0x46
          --title "Canon in D" --composer "after Pachelbel"
          ${SHOW_MIDI} ${VGASHOW_GENMIDI_BANK} ${SHOW_CMF}
  DEPENDS mid2cmf ${SHOW_MIDI} ${VGASHOW_GENMIDI_BANK}
  COMMENT "MIDI to CMF with the GENMIDI instruments" VERBATIM)
add_custom_command(OUTPUT ${SHOW_PAYLOAD} ${SHOW_SOURCE} ${SHOW_DIR}/picture.bin ${SHOW_DIR}/font.f14
  COMMAND makeshow
          --picture ${CMAKE_SOURCE_DIR}/content/picture.txt
          --colours ${CMAKE_SOURCE_DIR}/content/picture_colours.txt
          --font ${VGASHOW_TERMINUS_FONT}
          --glyphs ${CMAKE_SOURCE_DIR}/content/logo_glyphs.txt
          --music ${SHOW_CMF}
          --closing ${CMAKE_SOURCE_DIR}/content/closing_line.txt
          --settings ${SHOW_SETTINGS}
          --payload ${SHOW_PAYLOAD} --source ${SHOW_SOURCE} --intermediate ${SHOW_DIR}
  DEPENDS makeshow ${SHOW_CMF} ${VGASHOW_TERMINUS_FONT}
          ${CMAKE_SOURCE_DIR}/content/picture.txt ${CMAKE_SOURCE_DIR}/content/picture_colours.txt
          ${CMAKE_SOURCE_DIR}/content/logo_glyphs.txt ${CMAKE_SOURCE_DIR}/content/closing_line.txt
          ${CMAKE_SOURCE_DIR}/player/show/marquee.h
  COMMENT "building and checking the show payload" VERBATIM)

add_library(show_content STATIC ${SHOW_SOURCE})
target_include_directories(show_content PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(show_content PUBLIC player)
target_compile_options(show_content PRIVATE ${VGASHOW_WARNINGS})

# The content tests read the tools' libraries, the built files and libadplug's own CMF player.
pkg_check_modules(VGASHOW_CONTENT_ADPLUG IMPORTED_TARGET adplug)
function(vgashow_content_link_tests)
  if(TARGET vgashow_tests)
    target_link_libraries(vgashow_tests PRIVATE show_tools)
    target_compile_definitions(vgashow_tests PRIVATE
      VGASHOW_SHOW_PAYLOAD="${SHOW_PAYLOAD}" VGASHOW_SHOW_CMF="${SHOW_CMF}"
      VGASHOW_TERMINUS_FONT="${VGASHOW_TERMINUS_FONT}" VGASHOW_GENMIDI_BANK="${VGASHOW_GENMIDI_BANK}")
    if(VGASHOW_CONTENT_ADPLUG_FOUND)
      target_link_libraries(vgashow_tests PRIVATE PkgConfig::VGASHOW_CONTENT_ADPLUG)
      target_compile_definitions(vgashow_tests PRIVATE VGASHOW_HAVE_ADPLUG=1)
    endif()
  endif()
endfunction()
cmake_language(DEFER CALL vgashow_content_link_tests)
