/* VGAFM.COM: one image loaded at offset 100h of its PSP segment (CS = DS = ES = SS). The part
   that stays resident comes first: the start jump and interrupt entries with the signature,
   then the driver's code, constants, data, zeroed storage (as zero bytes in the file, since DOS
   clears nothing) and its stack. The installer follows, and DOS takes its memory back when the
   driver goes resident. */
OUTPUT_FORMAT(binary)
ENTRY(_start)

kResidentStackBytes = 1024;

SECTIONS
{
  .resident 0x100 : AT(0)
  {
    KEEP(*(.text.vgafm_start))
    EXCLUDE_FILE(*vgafm_install.o) *(.text .text.*)
    EXCLUDE_FILE(*vgafm_install.o) *(.rodata .rodata.*)
    EXCLUDE_FILE(*vgafm_install.o) *(.data .data.*)
    EXCLUDE_FILE(*vgafm_install.o) *(.bss .bss.*)
    EXCLUDE_FILE(*vgafm_install.o) *(COMMON)
    . = ALIGN(4);
    . += kResidentStackBytes;
    vgafm_stack_top = .;
    . = ALIGN(16);
    vgafm_resident_end = .;
  }
  ASSERT(vgafm_signature == vgafm_driver_entry + 0x115, "the signature is not at entry + 115h")

  .installer : AT(ADDR(.installer) - 0x100)
  {
    *(.installer_text)
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    *(.bss .bss.*)
    *(COMMON)
    *(.installer_stack)
  }
  ASSERT(. <= 0xF000, "VGAFM.COM leaves too little of its segment for the stack")

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu*) *(.init_array*) *(.ctors*) }
}
