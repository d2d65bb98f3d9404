# The authoring library: readers for the files a show is made of (pictures, character sets,
# music), the MIDI to CMF conversion, and the payload's assembly and checks. `vgashow make` and
# the build of the delivered show both use it.
find_package(ZLIB REQUIRED)
set(VGASHOW_GENMIDI_BANK /usr/share/games/doom/freedoom2.wad
    CACHE FILEPATH "WAD with the GENMIDI OPL instrument bank (Debian freedoom)")

add_library(authoring STATIC ${AUTHORING_SOURCES})
target_include_directories(authoring PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/player)
target_link_libraries(authoring PUBLIC ZLIB::ZLIB)
target_compile_definitions(authoring PRIVATE VGASHOW_DEFAULT_BANK="${VGASHOW_GENMIDI_BANK}")
target_compile_options(authoring PRIVATE ${VGASHOW_WARNINGS})
