# The player as a real DOS program: VGASHOW.EXE with the built-in show, built from the same
# player sources with the host compiler in 16-bit real-mode code, linked into an MZ executable
# without relocations. Test builds drive the run-time error and Ctrl-Break paths on DOS
# (VSFAULT.EXE, VSBREAK.EXE) and show the display's own character set (VSFONT.EXE). The host binary carries VGASHOW.EXE for `vgashow --export-exe`.
set(DOS_DIR ${CMAKE_BINARY_DIR}/dos)
set(DOS_FLAGS -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -fno-pie -fno-pic
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -fomit-frame-pointer
    -mpreferred-stack-boundary=2 -fno-threadsafe-statics -fno-use-cxa-atexit -nostdlib
    -ffunction-sections -fdata-sections -std=c++20 ${VGASHOW_WARNINGS}
    -I${CMAKE_SOURCE_DIR}/player -I${CMAKE_SOURCE_DIR})

# The built-in show in the form the DOS image needs: payload bytes and the stored closing text.
add_executable(show_image ${CMAKE_SOURCE_DIR}/dos/tools/show_image.cpp)
target_include_directories(show_image PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/player)
target_link_libraries(show_image PRIVATE show_content)
target_compile_options(show_image PRIVATE ${VGASHOW_WARNINGS})
add_custom_command(OUTPUT ${DOS_DIR}/payload.bin ${DOS_DIR}/marquee_text.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DOS_DIR}
  COMMAND show_image ${DOS_DIR}/payload.bin ${DOS_DIR}/marquee_text.cpp
  DEPENDS show_image
  COMMENT "taking the built-in show for the DOS program")
file(WRITE ${DOS_DIR}/payload.S.in
  "// The show payload, placed by the link script at offset 0 of its own far segment.\n"
  "        .section .payload, \"a\"\n"
  "        .incbin \"${DOS_DIR}/payload.bin\"\n")
configure_file(${DOS_DIR}/payload.S.in ${DOS_DIR}/payload.S COPYONLY)

# One 16-bit object per source; `variant` names a set of objects built with extra definitions.
function(dos_object source output)
  set(object ${DOS_DIR}/${output}.o)
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DOS_DIR}
    COMMAND g++ ${DOS_FLAGS} ${ARGN} -MD -MF ${object}.d -c ${source} -o ${object}
    DEPENDS ${source}
    DEPFILE ${object}.d
    COMMENT "16-bit DOS compile of ${output}")
endfunction()

set(DOS_COMMON_OBJECTS)
foreach(source ${PLAYER_SOURCES} ${CMAKE_SOURCE_DIR}/dos/pc_dos.cpp ${CMAKE_SOURCE_DIR}/dos/pc_ports.cpp
               ${CMAKE_SOURCE_DIR}/dos/runtime.cpp
               ${CMAKE_SOURCE_DIR}/dos/entry.S)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
  string(REPLACE "/" "_" name ${rel})
  dos_object(${source} ${name})
  list(APPEND DOS_COMMON_OBJECTS ${DOS_DIR}/${name}.o)
endforeach()
dos_object(${DOS_DIR}/marquee_text.cpp marquee_text)
dos_object(${DOS_DIR}/payload.S payload)
add_custom_command(OUTPUT ${DOS_DIR}/payload.o APPEND DEPENDS ${DOS_DIR}/payload.bin)
list(APPEND DOS_COMMON_OBJECTS ${DOS_DIR}/marquee_text.o ${DOS_DIR}/payload.o)

dos_object(${CMAKE_SOURCE_DIR}/dos/main.cpp main)
dos_object(${CMAKE_SOURCE_DIR}/dos/test_main.cpp test_fault -DVGASHOW_TEST_FAULT=1)
dos_object(${CMAKE_SOURCE_DIR}/dos/test_main.cpp test_break -DVGASHOW_TEST_BREAK=1)
dos_object(${CMAKE_SOURCE_DIR}/dos/test_main.cpp test_font -DVGASHOW_TEST_FONT=1)

function(dos_executable name main_object)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}
    COMMAND ld -m elf_i386 --gc-sections -T ${CMAKE_SOURCE_DIR}/dos/vgashow.ld
            -Map=${DOS_DIR}/${name}.map -o ${CMAKE_BINARY_DIR}/${name}
            ${DOS_COMMON_OBJECTS} ${main_object}
    DEPENDS ${DOS_COMMON_OBJECTS} ${main_object} ${CMAKE_SOURCE_DIR}/dos/vgashow.ld
    COMMENT "linking the DOS program ${name}")
endfunction()
dos_executable(VGASHOW.EXE ${DOS_DIR}/main.o)
dos_executable(VSFAULT.EXE ${DOS_DIR}/test_fault.o)
dos_executable(VSBREAK.EXE ${DOS_DIR}/test_break.o)
dos_executable(VSFONT.EXE ${DOS_DIR}/test_font.o)
# The FM music driver as a resident program of its own, VGAFM.COM.
set(VGAFM_OBJECTS)
foreach(source fmdriver/fm_driver.cpp dos/vgafm_resident.cpp dos/vgafm_install.cpp
               dos/vgafm_entry.S dos/pc_ports.cpp dos/runtime.cpp)
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "^vgafm_" "" name ${name})
  set(name vgafm_${name})
  dos_object(${CMAKE_SOURCE_DIR}/${source} ${name} -I${CMAKE_SOURCE_DIR}/fmdriver)
  list(APPEND VGAFM_OBJECTS ${DOS_DIR}/${name}.o)
endforeach()
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/VGAFM.COM
  COMMAND ld -m elf_i386 --gc-sections -T ${CMAKE_SOURCE_DIR}/dos/vgafm.ld
          -Map=${DOS_DIR}/VGAFM.COM.map -o ${CMAKE_BINARY_DIR}/VGAFM.COM ${VGAFM_OBJECTS}
  DEPENDS ${VGAFM_OBJECTS} ${CMAKE_SOURCE_DIR}/dos/vgafm.ld
  COMMENT "linking the DOS program VGAFM.COM")

add_custom_target(dos_programs ALL DEPENDS ${CMAKE_BINARY_DIR}/VGASHOW.EXE ${CMAKE_BINARY_DIR}/VGAFM.COM
  ${CMAKE_BINARY_DIR}/VSFAULT.EXE ${CMAKE_BINARY_DIR}/VSBREAK.EXE ${CMAKE_BINARY_DIR}/VSFONT.EXE)

# The host binary carries VGASHOW.EXE and VGAFM.COM.
file(WRITE ${DOS_DIR}/embedded_exe.cpp.in
  "// The DOS programs VGASHOW.EXE and VGAFM.COM, carried by the vgashow command.\n"
  "asm(\".section .rodata\\n\"\n"
  "    \".globl vgashow_dos_exe_begin\\n.globl vgashow_dos_exe_end\\n\"\n"
  "    \".balign 16\\nvgashow_dos_exe_begin:\\n\"\n"
  "    \".incbin \\\"${CMAKE_BINARY_DIR}/VGASHOW.EXE\\\"\\n\"\n"
  "    \"vgashow_dos_exe_end:\\n\"\n"
  "    \".globl vgashow_dos_driver_begin\\n.globl vgashow_dos_driver_end\\n\"\n"
  "    \"vgashow_dos_driver_begin:\\n\"\n"
  "    \".incbin \\\"${CMAKE_BINARY_DIR}/VGAFM.COM\\\"\\n\"\n"
  "    \"vgashow_dos_driver_end:\\n.previous\\n\");\n"
  "#include \"host/export/export_exe.h\"\n"
  "extern \"C\" const uint8_t vgashow_dos_exe_begin[];\n"
  "extern \"C\" const uint8_t vgashow_dos_exe_end[];\n"
  "extern \"C\" const uint8_t vgashow_dos_driver_begin[];\n"
  "extern \"C\" const uint8_t vgashow_dos_driver_end[];\n"
  "namespace host {\n"
  "std::span<const uint8_t> EmbeddedDosProgram() {\n"
  "    return {vgashow_dos_exe_begin,\n"
  "            static_cast<size_t>(vgashow_dos_exe_end - vgashow_dos_exe_begin)};\n"
  "}\n"
  "std::span<const uint8_t> EmbeddedDosDriver() {\n"
  "    return {vgashow_dos_driver_begin,\n"
  "            static_cast<size_t>(vgashow_dos_driver_end - vgashow_dos_driver_begin)};\n"
  "}\n"
  "}  // namespace host\n")
configure_file(${DOS_DIR}/embedded_exe.cpp.in ${DOS_DIR}/embedded_exe.cpp COPYONLY)
set_source_files_properties(${DOS_DIR}/embedded_exe.cpp PROPERTIES
  OBJECT_DEPENDS "${CMAKE_BINARY_DIR}/VGASHOW.EXE;${CMAKE_BINARY_DIR}/VGAFM.COM")
target_sources(host PRIVATE ${DOS_DIR}/embedded_exe.cpp)
add_dependencies(host dos_programs)
