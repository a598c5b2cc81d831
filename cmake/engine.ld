/* Section layout of the engine DLLs that must stay small (installer.dll). As in launcher.exe
   (see launcher.ld), every section costs up to a file-alignment unit of padding and a fourth
   section header would push the headers into a second unit, so the image has three sections:
   code, one data section, and the zeroed data. The export table (read only through the
   loader; the linker lays it out as if it began its section, so it opens one), the import
   tables (descriptors, lookup tables, address tables, names), read-only data and base
   relocations fill the data section, and the code section holds only code. The import tables
   stay out of executable memory, where the loader would have to make pages writable to fill
   them. When a section grows past its unit, moving the export table or the read-only data
   from one section to the other is the first thing to try (the export table opened the code
   section until the code needed its 183 bytes; tests/buildcheck/check_installer.py prints the
   sections).

   Unlike the launcher, a DLL keeps its base relocations: it is loaded into a process whose
   address space already holds other modules, and a DLL without them fails to load when its
   preferred base is taken. The linker fills in the relocation block late, once every other
   address is known, so it goes at the very end of the last section with contents, behind
   every address it relocates, where its size moves nothing.

   The linker fills a data directory only for a section of that directory's own name, so
   cmake/finish_engine.py points the export, import and base-relocation directories at the
   __tarn_* ranges below. */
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
  .data BLOCK(__section_alignment__) :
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
    *(.rdata)
    *(SORT(.rdata$*))
    *(.data)
    *(.data2)
    *(SORT(.data$*))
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
