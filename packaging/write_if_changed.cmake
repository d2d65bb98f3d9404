# Writes `text` into `path` when it differs from what is there, so that an unchanged generated
# file rebuilds nothing. Included at configure time and by the scripts the build runs (-P).
function(vgashow_write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()
