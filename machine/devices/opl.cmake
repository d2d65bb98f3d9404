# The OPL2 chip's synthesis cores. The fast one comes from libadplug. The accurate one is the
# Nuked core built from adplug's own source (Debian's source package of the installed
# libadplug, fetched with apt) and stepped as an OPL2 (nuked_opl2.c); where that source cannot
# be had, the library's Nuked core, which makes the same samples at a higher cost.
pkg_check_modules(ADPLUG REQUIRED IMPORTED_TARGET adplug)
list(APPEND MACHINE_LIBRARIES PkgConfig::ADPLUG)
include(${CMAKE_SOURCE_DIR}/scripts/debian_source.cmake)
vgashow_debian_source(VGASHOW_ADPLUG_SOURCE adplug libadplug-dev src/nukedopl.c)
if(VGASHOW_ADPLUG_SOURCE_DIR)
  message(STATUS "OPL2 accurate core: built from ${VGASHOW_ADPLUG_SOURCE_DIR}")
  set(nuked_opl2 ${CMAKE_SOURCE_DIR}/machine/devices/nuked_opl2.c)
  list(APPEND MACHINE_GENERATED_SOURCES ${nuked_opl2})
  # Someone else's code: its warnings are not ours to hold as errors. Optimised fully: the
  # synthesis is most of what playing music costs.
  set_source_files_properties(${nuked_opl2} PROPERTIES
      INCLUDE_DIRECTORIES ${VGASHOW_ADPLUG_SOURCE_DIR}/src COMPILE_OPTIONS "-w;-O3")
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/machine/devices/opl2.cpp APPEND PROPERTY
               COMPILE_DEFINITIONS VGASHOW_NUKED_OPL2=1)
else()
  message(STATUS "OPL2 accurate core: libadplug's (adplug's source could not be fetched)")
endif()
# The maker page (host/web/) builds libadplug's tracker players for WebAssembly from adplug's
# source with libbinio's, Debian's source package of the installed libbinio-dev, fetched the
# same way (only for a build that may have the page).
set(fetch_binio ON)
if(DEFINED VGASHOW_WEB AND NOT VGASHOW_WEB)
  set(fetch_binio OFF)
endif()
vgashow_debian_source(VGASHOW_BINIO_SOURCE libbinio libbinio-dev src/binio.cpp FETCH ${fetch_binio})
# The resident FM driver reaches the machine through the player's seam, served by machine/.
target_link_libraries(fmdriver INTERFACE machine)
