# Puts the module, its WebAssembly (compressed, base64), the page script and the notices of what
# the page carries (compressed, base64) with their script (or the PIECES named, as
# MODULE,WASM,MAKER_SCRIPT,NOTICES,NOTICES_SCRIPT for the maker page) into the page;
# the title and the payload stay as placeholders for the vgashow command to fill. Each piece
# goes inside a <script> element, so none may close one or carry a placeholder of its own.
file(READ ${PAGE} page)
if(PIECES)
  string(REPLACE "," ";" pieces "${PIECES}")
else()
  set(pieces MODULE WASM PAGE_SCRIPT NOTICES NOTICES_SCRIPT)
endif()
foreach(piece ${pieces})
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
