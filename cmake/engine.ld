/* Section layout of the engine DLLs that must stay small (installer.dll). As in launcher.exe
   (see launcher.ld), every section costs up to a file-alignment unit of padding and a fourth
   section header would push the headers into a second unit, so the image has three sections:
   code, one data section, and the zeroed data. The read-only tables the loader reads once
   (the export table and the import descriptors) open the code section, the rest (import
   address table and names, read-only data, base relocations) fills the data section. Split
   so, the two sections' padding together is less than one unit at today's sizes; when the
   code grows past its unit, moving a table from one section to the other is the first thing
   to try (tests/buildcheck/check_installer.py prints the sections).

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
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }
  .data BLOCK(__section_alignment__) :
  {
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
    /* No import lookup tables: the loader reads the names of a descriptor whose lookup-table
       field is 0 from its address table, which holds the same entries until the loader fills
       it (the image is never bound). With the dropped .idata$7 words, 8 bytes an import. */
    *(.idata$4) *(.idata$7)
  }
}
