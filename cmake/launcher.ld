/* Section layout of launcher.exe. In a file this small every section costs up to a whole
   file-alignment unit of padding, and more than three section headers push the headers into a
   second unit. So the image has three sections: code with the read-only data, one data section,
   and the zeroed data. The data section holds the export table, the import tables (descriptors,
   lookup tables, address tables, names), the writable data, the resources and last the base
   relocations. The linker fills a data directory only for a section of that directory's own
   name, so cmake/finish_launcher.py points the export, import, resource and base-relocation
   directories at the __tarn_* ranges below.

   The image keeps its base relocations and is marked dynamic-base, so that Windows may load it
   at a randomised address like every other module of the process. The linker fills in the
   relocation block late, once every other address is known, so it goes at the very end of the
   data section, behind every address it relocates, where its size moves nothing. */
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
    /* Read-only data goes with the code: never written, and here it fills the code
       section's last file-alignment unit instead of adding one to the data section. */
    . = ALIGN(4);
    *(.rdata)
    *(SORT(.rdata$*))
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
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    /* The DLL names; each imported function's own .idata$7 word only pulls its library's
       head object into the link and is dropped below. */
    KEEP (SORT(*:*t.o)(.idata$7))
    . = ALIGN(4);
    *(.data)
    *(.data2)
    *(SORT(.data$*))
    . = ALIGN(4);
    __tarn_rsrc_start = .;
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
    __tarn_rsrc_end = .;
    . = ALIGN(4);
    __tarn_reloc_start = .;
    KEEP (*(.reloc))
    __tarn_reloc_end = .;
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
    /* Each imported function's .idata$7 word only pulls its library's head object into the
       link (see above). */
    *(.idata$7)
  }
}
