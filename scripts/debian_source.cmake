# vgashow_debian_source(VAR PACKAGE INSTALLED MARKER [FETCH ON|OFF]): sets VAR_DIR to a source
# tree of Debian's source package PACKAGE that holds MARKER: the tree that the cache path VAR
# names, when it holds MARKER; else, unless FETCH is OFF, the source of the installed binary
# package INSTALLED's version, fetched with apt into the build folder (fetch_debian_source.sh).
# VAR_DIR is "" when there is none; the fetch's words are shown then.
function(vgashow_debian_source var package installed marker)
  cmake_parse_arguments(PARSE_ARGV 4 source "" "FETCH" "")
  if(NOT DEFINED source_FETCH)
    set(source_FETCH ON)
  endif()
  set(${var} "" CACHE PATH
      "${package}'s source tree (with ${marker}); empty: fetched into the build folder")
  set(dir "")
  if(${var} AND EXISTS ${${var}}/${marker})
    set(dir ${${var}})
  elseif(source_FETCH)
    execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fetch_debian_source.sh ${package}
                            ${installed} ${CMAKE_BINARY_DIR}/${package}-source ${marker}
                    OUTPUT_VARIABLE fetched OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_VARIABLE log RESULT_VARIABLE result)
    if(result EQUAL 0 AND EXISTS ${fetched}/${marker})
      set(dir ${fetched})
    else()
      message(STATUS "apt-get source ${package}: ${log}")
    endif()
  endif()
  set(${var}_DIR "${dir}" PARENT_SCOPE)
endfunction()
