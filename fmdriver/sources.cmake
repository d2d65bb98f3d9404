# The FM music driver's sources, for the native library, the freestanding and DOS compiles and
# the web page. One under fmdriver/ that is not listed stops the configuration.
set(FMDRIVER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/fm_driver.cpp)
