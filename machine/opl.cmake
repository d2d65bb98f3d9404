# The OPL2 chip's synthesis cores come from libadplug.
pkg_check_modules(ADPLUG REQUIRED IMPORTED_TARGET adplug)
list(APPEND MACHINE_LIBRARIES PkgConfig::ADPLUG)
# The resident FM driver reaches the machine through the player's seam, served by machine/.
if(TARGET fmdriver)
  target_link_libraries(fmdriver INTERFACE machine)
endif()
