# The player's sources, for every build of it: the native library, the freestanding and DOS
# compiles, and the web page. A new source file goes here; one under player/ that is not listed
# stops the configuration.
set(PLAYER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/display/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display/palette.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display/registers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effects/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effects/leave.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effects/white_flash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/music/music_player.cpp
  ${CMAKE_CURRENT_LIST_DIR}/show/marquee.cpp
  ${CMAKE_CURRENT_LIST_DIR}/show/payload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/show/prompt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/show/sequence.cpp)
