# Flags for the freestanding Win32 images (launcher and engines): no C runtime, no exceptions,
# no RTTI, no static constructors, only the four system DLLs.
set(CMAKE_CXX_STANDARD_LIBRARIES "")
set(CMAKE_C_STANDARD_LIBRARIES "")

# -Oz and arguments pushed rather than stored into a preallocated area keep the images small;
# data aligned as the ABI asks rather than to 32 bytes (for vector loads that these images
# never make) saves the padding in front of every longer string and table.
# Without -maccumulate-outgoing-args gcc cannot emit stack probes, so no frame may come near a
# page: the stack grows through its guard page only when no single frame skips past it.
set(TARN_FREESTANDING_FLAGS
  -Oz -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-threadsafe-statics -fno-stack-protector -fno-ident -ffunction-sections
  -mno-accumulate-outgoing-args -mno-stack-arg-probe -mpreferred-stack-boundary=2
  -malign-data=abi
  -Werror=frame-larger-than=3072
  -Wall -Wextra)

# tarn_freestanding_objects(target)
# Compiles TARGET's C++ sources as the freestanding images are compiled.
function(tarn_freestanding_objects target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TARN_FREESTANDING_FLAGS}>)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# tarn_freestanding_image(target ENTRY symbol DEF file [DLL])
# Links TARGET without the CRT, with ENTRY as its entry point and DEF for its exports.
function(tarn_freestanding_image target)
  cmake_parse_arguments(ARG "DLL" "ENTRY;DEF" "" ${ARGN})
  tarn_freestanding_objects(${target})
  # No image has a structured exception handler (no CRT, no C++ exceptions), so the loader may
  # refuse any handler address an exception record names in it; and none is ever bound.
  set(link -nostdlib -s -Wl,--gc-sections -Wl,--entry,${ARG_ENTRY} -Wl,--subsystem,windows
      -Wl,--enable-stdcall-fixup -Wl,--no-seh -Wl,--no-bind)
  if(ARG_DEF)
    list(APPEND link ${ARG_DEF})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARG_DEF})
  endif()
  target_link_options(${target} PRIVATE ${link})
  # libgcc last: ___chkstk_ms for large frames and 64-bit division helpers, no imports.
  target_link_libraries(${target} PRIVATE kernel32 user32 gdi32 advapi32 gcc)
  set_target_properties(${target} PROPERTIES PREFIX "")
endfunction()
