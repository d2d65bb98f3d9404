# Libraries of the frontends: PNG images, the SDL2 window, the terminal's pixel mode.
pkg_check_modules(VGASHOW_PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(VGASHOW_SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(VGASHOW_CHAFA REQUIRED IMPORTED_TARGET chafa)
find_package(Threads REQUIRED)
list(APPEND HOST_LIBRARIES PkgConfig::VGASHOW_PNG PkgConfig::VGASHOW_SDL2
     PkgConfig::VGASHOW_CHAFA Threads::Threads)

# libx264 codes an MP4's picture inside vgashow (host/record/h264_encoder.h). Only its header is
# needed to build: the library is loaded when a recording asks for it, so it is not among the
# libraries every run maps. Without the header, or with VGASHOW_X264 off, ffmpeg codes the
# picture from the planes vgashow hands it.
option(VGASHOW_X264 "Code MP4 video in the process with libx264, loaded at run time" ON)
set(VGASHOW_X264_BUILD "")
if(VGASHOW_X264)
  find_path(VGASHOW_X264_INCLUDE_DIR x264.h)
  if(VGASHOW_X264_INCLUDE_DIR)
    file(STRINGS ${VGASHOW_X264_INCLUDE_DIR}/x264.h x264_build_line
         REGEX "^#define X264_BUILD [0-9]+" LIMIT_COUNT 1)
    string(REGEX REPLACE "^#define X264_BUILD ([0-9]+).*" "\\1" VGASHOW_X264_BUILD
           "${x264_build_line}")
  endif()
  if(VGASHOW_X264_BUILD)
    message(STATUS "libx264 (build ${VGASHOW_X264_BUILD}) codes MP4 video in the process")
  else()
    message(STATUS "no x264.h (Debian: libx264-dev): ffmpeg codes MP4 video")
  endif()
endif()
