/* The installer's image: code, read-only data with the import tables in it, the few writable
   bytes, resources and base relocations. GNU ld's own script gives the import tables a writable
   section of their own; here they share the read-only data, as the platform's own linker lays
   them out (the loader makes the address table writable while it binds it), which saves a
   section header and a partly filled file block. Input sections this script does not name are
   placed by ld's orphan rules, so nothing is dropped unseen. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }
  .rdata BLOCK(__section_alignment__) :
  {
    /* The load configuration (installer/entry.cc) first: ld does not point the image's directory
       at it, and the build and the package builder find it here to do so. */
    KEEP(*(.load_config))
    *(.rdata)
    *(SORT(.rdata$*))
    /* The import descriptors, their terminator, the lookup and address tables and the names.
       With no output section called ".idata", ld fills the import directory from the symbols
       ".idata$2" and ".idata$4" and the address table's entry from ".idata$5" and ".idata$6";
       absolute symbols, so they hold addresses relative to the image base. */
    . = ALIGN(8);
    ".idata$2" = ABSOLUTE(.) - __image_base__;
    KEEP(SORT(*)(.idata$2))
    KEEP(SORT(*)(.idata$3))
    LONG(0); LONG(0); LONG(0); LONG(0); LONG(0);
    . = ALIGN(8);
    ".idata$4" = ABSOLUTE(.) - __image_base__;
    KEEP(SORT(*)(.idata$4))
    __IAT_start__ = .;
    ".idata$5" = ABSOLUTE(.) - __image_base__;
    SORT(*)(.idata$5)
    __IAT_end__ = .;
    ".idata$6" = ABSOLUTE(.) - __image_base__;
    KEEP(SORT(*)(.idata$6))
    KEEP(SORT(*)(.idata$7))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(COMMON)
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP(*(.rsrc))
    KEEP(*(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(.debug$S)
    *(.debug$T)
    *(.debug$F)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
  }
}
