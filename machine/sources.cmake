# The emulated PC's sources, for the native library and the web page alike. A new source file
# goes here; one under machine/ that is in neither list stops the configuration. (The order is
# the link order; the page's module is laid out by it.)
set(MACHINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/firmware/bios.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firmware/dos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firmware/fm_resident.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run/host_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices/keyboard_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/machine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices/opl2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/pc_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices/pit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display/scanout_vga.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run/show_machine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices/speaker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firmware/start_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display/text_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run/trace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices/vga.cpp)
# Built by rules of their own: the chip's accurate core, which needs adplug's source
# (devices/opl.cmake, host/web/), and the build-time font converter (display/font.cmake).
set(MACHINE_OTHER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/devices/nuked_opl2.c
  ${CMAKE_CURRENT_LIST_DIR}/display/builtin_font_tool/convert_pcf.cpp)
