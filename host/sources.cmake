# The vgashow command's sources. A new source file goes here; one under host/ that is in none of
# these lists stops the configuration.
#
# The make command, which the maker page is built from as well.
# The command's tables of options and their parsers: a library of their own (host_options),
# which the tool that makes the manual pages and completions links too.
set(HOST_OPTIONS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cli/make_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/option_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/options.cpp)
set(MAKE_COMMAND_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cli/make_command.cpp
  ${HOST_OPTIONS_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/export/export_exe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export/export_html.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/show_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export/dos_release.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/zip_archive.cpp)
# Tracker tunes played by libadplug into a register log, and a CMF by the FM driver on the
# emulated PC (the command runs them in a child process, the maker page in a Worker).
set(TUNE_RECORD_SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli/tune_record.cpp)
set(HOST_SOURCES ${MAKE_COMMAND_SOURCES} ${TUNE_RECORD_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/cli/about.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interactive/audio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export/export_maker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interactive/frontend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/headless/frontend_headless.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interactive/frontend_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/gif_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/av_file_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/h264_encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminal/glyph_symbols.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/png.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/png_frames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/record_audio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/record_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/tune_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/stop_signals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminal/terminal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/wav.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window/gl_presenter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window/presenter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window/sdl_video.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window/software_presenter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window/window_picture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window/x11_push.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window/x11_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/yuv420.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/enter_after_prompt.cpp)
list(REMOVE_ITEM HOST_SOURCES ${HOST_OPTIONS_SOURCES})
# Files written whole or not at all, and what a stop at once removes: a library of their own,
# which the content tools use before the command is built (and the maker page with make).
set(OUTPUT_FILES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/files/output_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/leftovers.cpp)
# What the web pages (web/) compile of the command: the maker page make and what it writes
# with, the show page the Enter a recording presses.
set(MAKER_PAGE_HOST_SOURCES ${MAKE_COMMAND_SOURCES} ${OUTPUT_FILES_SOURCES}
    ${CMAKE_CURRENT_LIST_DIR}/record/gif_writer.cpp)
set(SHOW_PAGE_HOST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/record/enter_after_prompt.cpp)
set(VGASHOW_MAIN_SOURCE ${CMAKE_CURRENT_LIST_DIR}/cli/main.cpp)
# The tool that writes the manual pages and completions from the tables (docs/man/man.cmake).
set(VGASHOW_DOCS_SOURCE ${CMAKE_CURRENT_LIST_DIR}/cli/option_docs.cpp)
# The web pages' own entries and resources, built by web/CMakeLists.txt.
set(HOST_OTHER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/web/web_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/maker_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/maker_resources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/maker_tunes.cpp)
