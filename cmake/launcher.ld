/* Section layout of launcher.exe. In a file this small every section costs up to a whole
   file-alignment unit of padding, and more than three section headers push the headers into a
   second unit. So the image has three sections: code, one data section, and the zeroed data.
   The data section holds the export table, the import tables, read-only data and the
   resources. The linker fills a data directory only for a section of that directory's own
   name, so cmake/finish_launcher.py points the export, import and resource directories at the
   __tarn_* ranges below.

   The image carries no base relocations (about 800 bytes, two file-alignment units): an
   executable is mapped first into its own fresh address space, so its preferred base is
   always free, and the linker marks it "relocations stripped" and not dynamic-base. What this
   gives up is address randomisation of the launcher image itself (256 positions on 32-bit
   Windows); stacks, heaps, the system DLLs and the engine DLL are still randomised. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + ( __section_alignment__ < 0x1000 ? . : __section_alignment__ ) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }
  .idata BLOCK(__section_alignment__) :
  {
    /* The linker lays out the export table as if it began its output section. */
    __tarn_edata_start = .;
    *(.edata)
    __tarn_edata_end = .;
    . = ALIGN(4);
    __tarn_idata_start = .;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    /* These zeroes mark the end of the import list. */
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    __tarn_idata_end = .;
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    /* The DLL names; each imported function's own .idata$7 word only pulls its library's
       head object into the link and is dropped below. */
    KEEP (SORT(*:*t.o)(.idata$7))
    . = ALIGN(4);
    *(.rdata)
    *(SORT(.rdata$*))
    *(.data)
    *(.data2)
    *(SORT(.data$*))
    . = ALIGN(4);
    __tarn_rsrc_start = .;
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
    __tarn_rsrc_end = .;
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(COMMON)
  }
  /DISCARD/ :
  {
    *(.debug$S) *(.debug$T) *(.debug$F) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*)
    *(.eh_frame*)
    /* No import lookup tables: the loader reads the names of a descriptor whose lookup-table
       field is 0 from its address table, which holds the same entries until the loader fills
       it (the image is never bound). With the dropped .idata$7 words, 8 bytes an import. */
    *(.idata$4) *(.idata$7)
    /* No base relocations: the image always loads at its preferred base (see above). */
    *(.reloc)
  }
}
