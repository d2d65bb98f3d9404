# Puts the module, its WebAssembly (compressed, base64), the page script and the sound worklet
# into the page; the title and the payload stay as placeholders for the vgashow command to fill. Each piece goes inside a
# <script> element, so none may close one or carry a placeholder of its own.
file(READ ${PAGE} page)
foreach(piece MODULE WASM PAGE_SCRIPT WORKLET)
  file(READ ${${piece}} text)
  string(TOLOWER "${text}" lower)
  string(FIND "${lower}" "</script" closing)
  string(FIND "${text}" "@VGASHOW_" placeholder)
  if(NOT closing EQUAL -1 OR NOT placeholder EQUAL -1)
    message(FATAL_ERROR "${${piece}} cannot go inside a <script> element of the page")
  endif()
  string(FIND "${page}" "@VGASHOW_${piece}@" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} has no @VGASHOW_${piece}@")
  endif()
  string(REPLACE "@VGASHOW_${piece}@" "${text}" page "${page}")
endforeach()
file(WRITE ${OUTPUT} "${page}")
