# The OPL2 chip's synthesis cores. The fast one comes from libadplug. The accurate one is the
# Nuked core built from adplug's own source (Debian's source package of the installed
# libadplug, fetched with apt) and stepped as an OPL2 (nuked_opl2.c); where that source cannot
# be had, the library's Nuked core, which makes the same samples at a higher cost.
pkg_check_modules(ADPLUG REQUIRED IMPORTED_TARGET adplug)
list(APPEND MACHINE_LIBRARIES PkgConfig::ADPLUG)
set(VGASHOW_ADPLUG_SOURCE "" CACHE PATH
    "adplug's source tree (with src/nukedopl.c); empty: fetched into the build folder")
set(VGASHOW_ADPLUG_SOURCE_DIR "")
if(VGASHOW_ADPLUG_SOURCE AND EXISTS ${VGASHOW_ADPLUG_SOURCE}/src/nukedopl.c)
  set(VGASHOW_ADPLUG_SOURCE_DIR ${VGASHOW_ADPLUG_SOURCE})
else()
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fetch_adplug_source.sh
                          ${CMAKE_BINARY_DIR}/adplug-source
                  OUTPUT_VARIABLE fetched_source OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_VARIABLE fetch_log RESULT_VARIABLE fetched)
  if(fetched EQUAL 0 AND EXISTS ${fetched_source}/src/nukedopl.c)
    set(VGASHOW_ADPLUG_SOURCE_DIR ${fetched_source})
  else()
    message(STATUS "apt-get source adplug: ${fetch_log}")
  endif()
endif()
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
set(VGASHOW_BINIO_SOURCE "" CACHE PATH
    "libbinio's source tree (with src/binio.cpp); empty: fetched into the build folder")
set(VGASHOW_BINIO_SOURCE_DIR "")
if(VGASHOW_BINIO_SOURCE AND EXISTS ${VGASHOW_BINIO_SOURCE}/src/binio.cpp)
  set(VGASHOW_BINIO_SOURCE_DIR ${VGASHOW_BINIO_SOURCE})
elseif(NOT DEFINED VGASHOW_WEB OR VGASHOW_WEB)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fetch_debian_source.sh libbinio
                          libbinio-dev ${CMAKE_BINARY_DIR}/libbinio-source src/binio.cpp
                  OUTPUT_VARIABLE fetched_binio OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_VARIABLE binio_fetch_log RESULT_VARIABLE binio_fetch_result)
  if(binio_fetch_result EQUAL 0 AND EXISTS ${fetched_binio}/src/binio.cpp)
    set(VGASHOW_BINIO_SOURCE_DIR ${fetched_binio})
  else()
    message(STATUS "apt-get source libbinio: ${binio_fetch_log}")
  endif()
endif()
# The resident FM driver reaches the machine through the player's seam, served by machine/.
target_link_libraries(fmdriver INTERFACE machine)
