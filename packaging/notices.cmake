# The notices of what each artefact carries, written at configure time from one list of parts:
#   ${VGASHOW_NOTICES_DIR}/page.txt     what a web page carries (the page template takes it in,
#                                       with the source offer that packaging/version.cmake writes)
#   ${VGASHOW_NOTICES_DIR}/program.txt  what the vgashow binary carries and links (--licenses)
# Each is a list of parts (name, what it is there for, copyright, licence), then the full text
# of each licence the list names that asks for its text to go along. The texts are in
# LICENSE and LICENSES/.
set(VGASHOW_NOTICES_DIR ${CMAKE_BINARY_DIR}/generated/notices)
file(MAKE_DIRECTORY ${VGASHOW_NOTICES_DIR})

# The versions of what came from adplug's and libbinio's sources (their Debian packages), and
# the Nuked core's own.
#
# OUT: "Debian's source package PACKAGE VERSION" when DIR is one (its debian/changelog names
# it), else "PACKAGE's source"; "" without DIR.
function(vgashow_source_name dir package out)
  set(name "")
  if(dir)
    set(name "${package}'s source")
    if(EXISTS ${dir}/debian/changelog)
      file(STRINGS ${dir}/debian/changelog first LIMIT_COUNT 1)
      if(first MATCHES "^${package} \\(([^)]+)\\)")
        set(name "Debian's source package ${package} ${CMAKE_MATCH_1}")
      endif()
    endif()
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()
vgashow_source_name("${VGASHOW_ADPLUG_SOURCE_DIR}" adplug VGASHOW_ADPLUG_SOURCE_NAME)
vgashow_source_name("${VGASHOW_BINIO_SOURCE_DIR}" libbinio VGASHOW_BINIO_SOURCE_NAME)
set(VGASHOW_NUKED_VERSION "")
if(VGASHOW_ADPLUG_SOURCE_DIR)
  file(STRINGS ${VGASHOW_ADPLUG_SOURCE_DIR}/src/nukedopl.c nuked_line REGEX "version: [0-9.]+"
       LIMIT_COUNT 1)
  if(nuked_line MATCHES "version: ([0-9.]+)")
    set(VGASHOW_NUKED_VERSION " ${CMAKE_MATCH_1}")
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)

# One part: its name and role, its copyright line(s) (";"-separated), its licence.
function(vgashow_notice_part var name copyright licence)
  set(text "${${var}}${name}\n")
  foreach(line ${copyright})
    string(APPEND text "    ${line}\n")
  endforeach()
  string(APPEND text "    Licence: ${licence}\n")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# The full texts, each under a rule with its title.
function(vgashow_notice_texts var)
  set(text "${${var}}")
  foreach(file ${ARGN})
    file(READ ${CMAKE_SOURCE_DIR}/${file} body)
    string(APPEND text "\n======== ${file} ========\n\n${body}")
  endforeach()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

set(lgpl "GNU Lesser General Public License 2.1 or later (LICENSES/LGPL-2.1.txt)")
set(own_copyright "Copyright (c) 2027 the vgashow authors")
set(terminus_copyright "Copyright (c) 2010-2014 Dimitar Toshkov Zhekov"
    "with Reserved Font Name \"Terminus Font\"")
set(terminus_licence "SIL Open Font License 1.1 (LICENSES/Terminus-OFL.txt)")
set(ansilove_copyright "Copyright (c) 2011-2019 Stefan Vogt, Brian Cassidy"
    "2011-2022 Frederic Cambus")
set(ansilove_licence "BSD 2-clause (LICENSES/libansilove-BSD-2-Clause.txt)")
set(ansilove_part "libansilove's IBM VGA font (Debian libansilove1): the character set of the emulated VGA")
set(ansilove_texts)
if(VGASHOW_VGA_FONT_FOUND)
  set(ansilove_texts LICENSES/libansilove-BSD-2-Clause.txt)
endif()
set(freedoom_copyright "Copyright (c) 2001-2003 Contributors to the Freedoom project")
set(freedoom_licence "BSD 3-clause (LICENSES/Freedoom-BSD-3-Clause.txt)")
set(nuked_copyright "Copyright (C) 2013-2016 Alexey Khokholov (Nuke.YKT)")
set(adplug_copyright "Copyright (C) 1999-2004 Simon Peter, et al."
    "Copyright (C) 1999, 2000 Tatsuyuki Satoh, MultiArcadeMachineEmurator development")
set(adplug_players_part
    "AdPlug (libadplug): the tracker players that read AdLib tracker music (RAD, HSC, D00, A2M, S3M, IMF, DRO and the rest) for vgashow make (from ${VGASHOW_ADPLUG_SOURCE_NAME})")
set(adplug_players_copyright "Copyright (C) 1999-2010 Simon Peter, et al.")
set(binio_part "libbinio: AdPlug's binary I/O (from ${VGASHOW_BINIO_SOURCE_NAME})")
set(binio_copyright "Copyright (C) 2002-2004 Simon Peter")

# What a web page carries: the same for every page (the show's own parts are its maker's).
set(page_parts "")
vgashow_notice_part(page_parts
  "vgashow: the show's DOS program and FM music driver, the emulated PC, the page's script"
  "${own_copyright}" "MIT (LICENSE)")
vgashow_notice_part(page_parts
  "Nuked OPL3${VGASHOW_NUKED_VERSION}: the accurate core of the emulated OPL2 chip (from ${VGASHOW_ADPLUG_SOURCE_NAME})"
  "${nuked_copyright}" "${lgpl}")
vgashow_notice_part(page_parts
  "AdPlug's OPL2 emulator (temuopl, fmopl): the fast core of the emulated OPL2 chip"
  "${adplug_copyright}" "${lgpl}")
if(VGASHOW_VGA_FONT_FOUND)
  vgashow_notice_part(page_parts "${ansilove_part}" "${ansilove_copyright}" "${ansilove_licence}")
endif()
vgashow_notice_part(page_parts
  "Terminus Font: the emulated VGA's other character set (--character-set terminus), and the built-in show's"
  "${terminus_copyright}" "${terminus_licence}")
vgashow_notice_part(page_parts
  "Freedoom's GENMIDI instrument bank: the instruments of the built-in show's music, and of MIDI music converted by vgashow make"
  "${freedoom_copyright}" "${freedoom_licence}")
vgashow_notice_part(page_parts
  "Emscripten's runtime and its C library, musl: the page's WebAssembly support"
  "Copyright (c) 2010-2022 The Emscripten Authors;Copyright (c) 2005-2020 Rich Felker, et al."
  "MIT (LICENSES/Emscripten-MIT.txt)")
vgashow_notice_part(page_parts
  "libc++ and libc++abi (LLVM): the C++ library compiled into the page"
  "Copyright (c) the LLVM project's contributors"
  "Apache License 2.0 with LLVM Exceptions; compiled portions need no notice (LICENSES/LLVM-Apache-2.0-with-exceptions.txt in the source)")
vgashow_notice_part(page_parts
  "dlmalloc: the memory allocator compiled into the page"
  "Doug Lea, released to the public domain (CC0 1.0)" "public domain")
set(page_texts "")
vgashow_notice_texts(page_texts LICENSE LICENSES/LGPL-2.1.txt ${ansilove_texts}
                     LICENSES/Terminus-OFL.txt LICENSES/Freedoom-BSD-3-Clause.txt
                     LICENSES/Emscripten-MIT.txt)
set(VGASHOW_PAGE_NOTICES ${VGASHOW_NOTICES_DIR}/page.txt)
vgashow_write_if_changed(${VGASHOW_PAGE_NOTICES}
"This page carries these parts, under these licences (their texts follow the source offer):

${page_parts}")
# The maker page: make's own code and zlib beside the show page it carries whole.
set(maker_parts "")
vgashow_notice_part(maker_parts
  "vgashow: vgashow make's code, the DOS program, FM music driver and show page it writes, the emulated PC that plays a converted tracker tune to measure it, the page's script"
  "${own_copyright}" "MIT (LICENSE)")
vgashow_notice_part(maker_parts "${adplug_players_part}" "${adplug_players_copyright}" "${lgpl}")
vgashow_notice_part(maker_parts "${binio_part}" "${binio_copyright}" "${lgpl}")
vgashow_notice_part(maker_parts
  "Nuked OPL3${VGASHOW_NUKED_VERSION} and AdPlug's OPL2 emulator (temuopl, fmopl): the emulated PC's OPL2 chip (from ${VGASHOW_ADPLUG_SOURCE_NAME})"
  "${nuked_copyright};${adplug_copyright}" "${lgpl}")
vgashow_notice_part(maker_parts
  "zlib: the compression of the show page and the ZIP it writes (from Debian's source package zlib)"
  "Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler" "zlib")
set(VGASHOW_MAKER_NOTICES ${VGASHOW_NOTICES_DIR}/maker.txt)
vgashow_write_if_changed(${VGASHOW_MAKER_NOTICES}
"This page carries these parts, under these licences (their texts follow the source offer):

${maker_parts}
The show page it carries inside, and writes for each show, holds these too:

${page_parts}")
set(VGASHOW_PAGE_NOTICE_TEXTS ${VGASHOW_NOTICES_DIR}/page-texts.txt)
vgashow_write_if_changed(${VGASHOW_PAGE_NOTICE_TEXTS} "${page_texts}")

# The version and the source revision, found at each build (packaging/version.cmake): the
# program's own (version.cpp, declared in host/cli/about.h) and the source offers the pages
# carry.
set(VGASHOW_SOURCE_URL "https://github.com/vgashow/vgashow" CACHE STRING
    "The public repository of vgashow's source, named in the source offer and --version")
set(VGASHOW_VERSION_SOURCE ${VGASHOW_NOTICES_DIR}/version.cpp)
set(VGASHOW_SOURCE_OFFER ${VGASHOW_NOTICES_DIR}/source-offer.txt)
set(VGASHOW_MAKER_SOURCE_OFFER ${VGASHOW_NOTICES_DIR}/maker-source-offer.txt)
add_custom_target(vgashow_version
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DSOURCE_URL=${VGASHOW_SOURCE_URL} -DOUTPUT_DIR=${VGASHOW_NOTICES_DIR}
          "-DADPLUG_SOURCE=${VGASHOW_ADPLUG_SOURCE_NAME}"
          "-DBINIO_SOURCE=${VGASHOW_BINIO_SOURCE_NAME}"
          -P ${CMAKE_SOURCE_DIR}/packaging/version.cmake
  BYPRODUCTS ${VGASHOW_VERSION_SOURCE} ${VGASHOW_SOURCE_OFFER} ${VGASHOW_MAKER_SOURCE_OFFER}
  COMMENT "finding the source revision" VERBATIM)
target_sources(host PRIVATE ${VGASHOW_VERSION_SOURCE})
add_dependencies(host vgashow_version)
set(VGASHOW_PAGE_NOTICE_FILES
    "${VGASHOW_PAGE_NOTICES}|${VGASHOW_SOURCE_OFFER}|${VGASHOW_PAGE_NOTICE_TEXTS}")
set(VGASHOW_MAKER_NOTICE_FILES
    "${VGASHOW_MAKER_NOTICES}|${VGASHOW_MAKER_SOURCE_OFFER}|${VGASHOW_PAGE_NOTICE_TEXTS}")

# What the binary carries and links. Called once the web page's rules have said whether the
# binary carries a page.
function(vgashow_write_program_notices)
  set(parts "")
  vgashow_notice_part(parts
    "vgashow: the command, the emulated PC, the DOS program and FM music driver it runs and writes"
    "${own_copyright}" "MIT (LICENSE)")
  if(VGASHOW_ADPLUG_SOURCE_DIR)
    vgashow_notice_part(parts
      "Nuked OPL3${VGASHOW_NUKED_VERSION}: the accurate core of the emulated OPL2 chip (from ${VGASHOW_ADPLUG_SOURCE_NAME}), compiled in"
      "${nuked_copyright}" "${lgpl}")
  endif()
  if(VGASHOW_VGA_FONT_FOUND)
    vgashow_notice_part(parts "${ansilove_part}" "${ansilove_copyright}" "${ansilove_licence}")
  endif()
  vgashow_notice_part(parts
    "Terminus Font: the emulated VGA's other character set (--character-set terminus), and the built-in show's"
    "${terminus_copyright}" "${terminus_licence}")
  vgashow_notice_part(parts
    "Freedoom's GENMIDI instrument bank: the instruments of MIDI music, and of the built-in show's music"
    "${freedoom_copyright}" "${freedoom_licence}")
  set(texts_list LICENSE LICENSES/LGPL-2.1.txt ${ansilove_texts} LICENSES/Terminus-OFL.txt
      LICENSES/Freedoom-BSD-3-Clause.txt)
  set(page "")
  if(NOT VGASHOW_WEB_OFF)
    set(page "
The web page that --export-html writes is carried inside too; beside the parts above it holds:

")
    vgashow_notice_part(page
      "AdPlug's OPL2 emulator (temuopl, fmopl): the fast core of the page's OPL2 chip"
      "${adplug_copyright}" "${lgpl}")
    vgashow_notice_part(page
      "Emscripten's runtime and its C library, musl: the page's WebAssembly support"
      "Copyright (c) 2010-2022 The Emscripten Authors;Copyright (c) 2005-2020 Rich Felker, et al."
      "MIT (LICENSES/Emscripten-MIT.txt)")
    vgashow_notice_part(page "libc++ and libc++abi (LLVM): the page's C++ library"
      "Copyright (c) the LLVM project's contributors"
      "Apache License 2.0 with LLVM Exceptions; compiled portions need no notice")
    vgashow_notice_part(page "dlmalloc: the page's memory allocator"
      "Doug Lea, released to the public domain (CC0 1.0)" "public domain")
    list(APPEND texts_list LICENSES/Emscripten-MIT.txt)
  endif()
  if(NOT VGASHOW_WEB_OFF AND NOT VGASHOW_MAKER_OFF)
    string(APPEND page "
The maker page that --export-maker writes is carried inside too; beside the show page's parts it
holds these, compiled in:

")
    vgashow_notice_part(page "${adplug_players_part}" "${adplug_players_copyright}" "${lgpl}")
    vgashow_notice_part(page "${binio_part}" "${binio_copyright}" "${lgpl}")
    vgashow_notice_part(page
      "zlib: the compression of the show page and the ZIP it writes (from Debian's source package zlib)"
      "Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler" "zlib")
  endif()
  set(linked "")
  # By the names of their shared objects (lib<name>), as the dynamic linker finds them.
  foreach(library
      "libadplug (AdPlug: the fast core of the emulated OPL2 chip)|LGPL 2.1 or later"
      "libbinio (AdPlug's binary I/O)|LGPL 2.1 or later"
      "libSDL2 (the window, the sound device)|zlib"
      "libchafa (the terminal's pictures and symbols)|LGPL 3 or later"
      "libglib (libchafa's support library)|LGPL 2.1 or later"
      "libpng16 (PNG pictures)|libpng"
      "libz (compression: PNG, fonts)|zlib"
      "libstdc++ and libgcc_s (the C++ runtime)|GPL 3 or later with the GCC Runtime Library Exception"
      "libc and libm (the GNU C library)|LGPL 2.1 or later")
    string(REPLACE "|" ";" fields "${library}")
    list(GET fields 0 name)
    list(GET fields 1 licence)
    string(APPEND linked "${name}\n    Licence: ${licence}\n")
  endforeach()
  # libx264 and FFmpeg's libraries are not linked but loaded into the process to code and
  # write a recording: vgashow calls them with its own structures, so that they then make one
  # program under the GPL (Debian builds FFmpeg's libraries with its GPL parts).
  set(loaded "")
  set(loaded_list "")
  set(loaded_off "")
  set(loaded_names "")
  if(VGASHOW_X264_BUILD)
    list(APPEND loaded_names "x264")
    string(APPEND loaded_list "libx264 (x264: the MP4 recording's H.264 video coder, libx264.so.${VGASHOW_X264_BUILD})
    Licence: GNU General Public License 2 or later
")
    string(APPEND loaded_off "A vgashow built with -DVGASHOW_X264=OFF never loads libx264 and leaves MP4 video to ffmpeg.
")
  endif()
  if(VGASHOW_LIBAV_FOUND)
    list(APPEND loaded_names "Debian's FFmpeg")
    string(APPEND loaded_list "libavformat, libavcodec, libavutil, libswresample (FFmpeg: the MP4 and MKV recordings' muxers, their sound's coders and its resampler, ${VGASHOW_LIBAV_SONAMES})
    Licence: GNU Lesser General Public License 2.1 or later; Debian builds them with FFmpeg's GPL parts, under the GNU General Public License 2 or later
")
    string(APPEND loaded_off "A vgashow built with -DVGASHOW_LIBAV=OFF never loads FFmpeg's libraries and leaves MP4 and MKV
files to the ffmpeg command.
")
  endif()
  if(loaded_list)
    list(LENGTH loaded_names count)
    list(JOIN loaded_names " and " loaded_names)
    if(count GREATER 1)
      set(loaded_allow "${loaded_names} allow")
    else()
      set(loaded_allow "${loaded_names} allows")
    endif()
    list(APPEND texts_list LICENSES/GPL-3.0.txt)
    set(loaded "
It loads these shared libraries into its own process when it records a video and finds them
installed:

${loaded_list}While any of them is loaded, vgashow and the libraries are one program, which as a whole is
under the GNU General Public License version 3 or later (LICENSES/GPL-3.0.txt):
${loaded_allow} a later version, and libchafa's LGPL 3 asks for
version 3. vgashow's own code stays under the MIT licence (LICENSE), which allows this; the
Source line below says where its complete source is.
${loaded_off}")
  endif()
  set(texts "")
  vgashow_notice_texts(texts ${texts_list})
  vgashow_write_if_changed(${VGASHOW_NOTICES_DIR}/program.txt
"It carries these parts, under these licences (their texts follow at the end):

${parts}${page}
It links these shared libraries, whose own packages carry their notices and texts:

${linked}${loaded}
It runs ffmpeg, a program of its own, to write MP4 and MKV recordings where it does not write
them itself.
")
  vgashow_write_if_changed(${VGASHOW_NOTICES_DIR}/program-texts.txt "${texts}")
endfunction()
