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

# FFmpeg's libraries write an MP4 or MKV whose picture vgashow codes, and code its sound, inside
# vgashow (host/record/av_file_writer.h). As with libx264 only the headers are needed to build:
# the libraries are loaded when a recording asks for them. Without the headers, or with
# VGASHOW_LIBAV off, the ffmpeg command writes every recording.
option(VGASHOW_LIBAV "Write MP4 and MKV recordings in the process with FFmpeg's libraries, loaded at run time" ON)
set(VGASHOW_LIBAV_FOUND FALSE)
if(VGASHOW_LIBAV)
  find_path(VGASHOW_LIBAV_INCLUDE_DIR libavformat/avformat.h)
  if(VGASHOW_LIBAV_INCLUDE_DIR AND EXISTS ${VGASHOW_LIBAV_INCLUDE_DIR}/libavcodec/avcodec.h
     AND EXISTS ${VGASHOW_LIBAV_INCLUDE_DIR}/libswresample/swresample.h)
    set(VGASHOW_LIBAV_FOUND TRUE)
    # Their shared objects by the major versions of these headers, for the notices.
    set(VGASHOW_LIBAV_SONAMES "")
    foreach(pair "libavformat|LIBAVFORMAT" "libavcodec|LIBAVCODEC" "libavutil|LIBAVUTIL"
                 "libswresample|LIBSWRESAMPLE")
      string(REPLACE "|" ";" pair "${pair}")
      list(GET pair 0 library)
      list(GET pair 1 prefix)
      file(GLOB headers ${VGASHOW_LIBAV_INCLUDE_DIR}/${library}/version*.h)
      set(major "")
      foreach(header ${headers})
        file(STRINGS ${header} line REGEX "^#define ${prefix}_VERSION_MAJOR +[0-9]+")
        if(line)
          string(REGEX REPLACE ".*_VERSION_MAJOR +([0-9]+).*" "\\1" major "${line}")
        endif()
      endforeach()
      list(APPEND VGASHOW_LIBAV_SONAMES "${library}.so.${major}")
    endforeach()
    string(REPLACE ";" ", " VGASHOW_LIBAV_SONAMES "${VGASHOW_LIBAV_SONAMES}")
    message(STATUS "FFmpeg's libraries (${VGASHOW_LIBAV_SONAMES}) write MP4 and MKV recordings "
                   "in the process")
  else()
    message(STATUS "no FFmpeg headers (Debian: libavformat-dev, libavcodec-dev, "
                   "libswresample-dev): the ffmpeg command writes recordings")
  endif()
endif()
