/* An MZ executable without relocations: a 32-byte header, the show payload as a far segment of
   its own (offsets from 0, padded to 16 bytes), then the near segment holding the stored closing
   line (at offset 0, so that a show's own line can be put there), code, constants and data,
   with BSS and the 16 KB stack behind it (CS = DS = SS, offsets from 0). The start-up code finds
   both segments from the PSP, so the header needs no relocation entries. */
OUTPUT_FORMAT(binary)
ENTRY(_start)

kHeaderBytes = 32;
kStackBytes = 16384;

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                                   /* "MZ" */
    SHORT(__file_bytes % 512)                       /* bytes in the last page */
    SHORT((__file_bytes + 511) / 512)               /* pages of 512 bytes */
    SHORT(0)                                        /* relocation entries */
    SHORT(kHeaderBytes / 16)                        /* header paragraphs */
    SHORT((__near_end - __near_file_end + 15) / 16) /* paragraphs needed beyond the file */
    SHORT((__near_end - __near_file_end + 15) / 16) /* and no more */
    SHORT(__near_segment)                           /* SS, relative to the image */
    SHORT(__stack_top)                              /* SP */
    SHORT(0)                                        /* checksum */
    SHORT(_start)                                   /* IP */
    SHORT(__near_segment)                           /* CS, relative to the image */
    SHORT(kHeaderBytes)                             /* relocation table offset */
    SHORT(0)                                        /* overlay */
    LONG(0)
  }

  .payload 0 : AT(kHeaderBytes)
  {
    KEEP(*(.payload))
    . = ALIGN(16);
  }
  __payload_bytes = SIZEOF(.payload);
  __near_segment = __payload_bytes / 16;

  .text 0 : AT(kHeaderBytes + __payload_bytes)
  {
    KEEP(*(.marquee_text))                          /* the stored closing line, 256 bytes */
    *(.text.startup)
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(.init_array .init_array.* .ctors .ctors.*))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
    __near_file_end = .;
  }

  .bss (NOLOAD) : AT(kHeaderBytes + __payload_bytes + SIZEOF(.text))
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
    . += kStackBytes;
    __stack_top = .;
    __near_end = .;
  }
  ASSERT(__near_end <= 0x10000, "the near segment holds more than 64 KB")
  __file_bytes = kHeaderBytes + __payload_bytes + __near_file_end;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu*) }
}
