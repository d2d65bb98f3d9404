# The manual pages vgashow(1) and vgashow-make(1) and the bash, zsh and fish completions, made at
# build time by vgashow_docs from the commands' tables of options (the pages' prose is in the
# templates here), and where `cmake --install` puts them.
include(GNUInstallDirs)
add_executable(vgashow_docs ${VGASHOW_DOCS_SOURCE})
target_link_libraries(vgashow_docs PRIVATE host_options)
target_compile_options(vgashow_docs PRIVATE ${VGASHOW_WARNINGS})

set(VGASHOW_DOCS_OUT ${CMAKE_BINARY_DIR}/docs)
set(VGASHOW_DOCS_FILES)
foreach(page vgashow vgashow-make)
  set(template ${CMAKE_CURRENT_LIST_DIR}/${page}.1.in)
  set(what man)
  if(page STREQUAL "vgashow-make")
    set(what make-man)
  endif()
  # Installed gzip-compressed (-n: no name or time inside, so that builds give the same bytes).
  add_custom_command(OUTPUT ${VGASHOW_DOCS_OUT}/${page}.1 ${VGASHOW_DOCS_OUT}/${page}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VGASHOW_DOCS_OUT}
    COMMAND vgashow_docs ${what} ${VGASHOW_DOCS_OUT}/${page}.1 ${template} "${PROJECT_VERSION}"
    COMMAND gzip -9nkf ${VGASHOW_DOCS_OUT}/${page}.1
    DEPENDS vgashow_docs ${template}
    COMMENT "manual page ${page}(1)" VERBATIM)
  list(APPEND VGASHOW_DOCS_FILES ${VGASHOW_DOCS_OUT}/${page}.1 ${VGASHOW_DOCS_OUT}/${page}.1.gz)
  install(FILES ${VGASHOW_DOCS_OUT}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

foreach(shell bash zsh fish)
  set(script ${VGASHOW_DOCS_OUT}/completions/vgashow.${shell})
  add_custom_command(OUTPUT ${script}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VGASHOW_DOCS_OUT}/completions
    COMMAND vgashow_docs ${shell} ${script}
    DEPENDS vgashow_docs
    COMMENT "${shell} completion" VERBATIM)
  list(APPEND VGASHOW_DOCS_FILES ${script})
endforeach()
add_custom_target(vgashow_docs_files ALL DEPENDS ${VGASHOW_DOCS_FILES})

install(FILES ${VGASHOW_DOCS_OUT}/completions/vgashow.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vgashow)
install(FILES ${VGASHOW_DOCS_OUT}/completions/vgashow.zsh
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions RENAME _vgashow)
install(FILES ${VGASHOW_DOCS_OUT}/completions/vgashow.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
