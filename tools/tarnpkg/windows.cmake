# tarnpkg.exe for Windows x64 (build/win64, cmake/mingw-x86_64.cmake): the same sources over
# the platform's own file calls (launcher/host/platform.h includes windows.h there), linked
# statically with the libdeflate that scripts/mingw64_libdeflate.sh builds from Debian's
# source of the Linux one, so that both hosts write the same bytes.
set(TARN_LAUNCHER ${PROJECT_SOURCE_DIR}/launcher)
add_library(tarn_core_win64 STATIC
  ${TARN_LAUNCHER}/abi/shared_state.cpp ${TARN_LAUNCHER}/abi/command_line.cpp
  ${TARN_LAUNCHER}/inflate/decoder_state.cpp
  ${TARN_LAUNCHER}/inflate/inflate.cpp ${TARN_LAUNCHER}/inflate/crc32.cpp
  ${TARN_LAUNCHER}/inflate/table_arena.cpp ${TARN_LAUNCHER}/inflate/work_buffers.cpp
  ${TARN_LAUNCHER}/package/extract.cpp ${TARN_LAUNCHER}/package/header_reader.cpp
  ${TARN_LAUNCHER}/package/startup_sequence.cpp
  ${TARN_LAUNCHER}/package/bitmap_check.cpp ${TARN_LAUNCHER}/package/display_text.cpp
  ${TARN_LAUNCHER}/services/file_write.cpp ${TARN_LAUNCHER}/services/temp_file.cpp)
target_include_directories(tarn_core_win64 PUBLIC ${PROJECT_SOURCE_DIR})

find_library(TARNPKG_DEFLATE libdeflate.a REQUIRED)
find_path(TARNPKG_DEFLATE_INCLUDE libdeflate.h REQUIRED)
# toml++ is header-only and the same for every target; a directory of its own keeps the
# build machine's other headers out of the cross build.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tomlpp)
file(CREATE_LINK /usr/include/toml++ ${CMAKE_CURRENT_BINARY_DIR}/tomlpp/toml++ SYMBOLIC)

add_executable(tarnpkg main.cpp tarnpkg.rc ${TARNPKG_LIB_SOURCES})
target_include_directories(tarnpkg PRIVATE ${PROJECT_SOURCE_DIR} ${TARNPKG_DEFLATE_INCLUDE})
find_library(TARNPKG_ZLIB libz.a REQUIRED)
target_link_libraries(tarnpkg PRIVATE tarn_core_win64 ${TARNPKG_DEFLATE} ${TARNPKG_ZLIB})
target_compile_options(tarnpkg PRIVATE -Wall -Wextra)
# One file to copy: no libstdc++, libgcc or winpthread DLL beside it.
target_link_options(tarnpkg PRIVATE -static -s)
set_source_files_properties(installer_project.cpp PROPERTIES
  INCLUDE_DIRECTORIES ${CMAKE_CURRENT_BINARY_DIR}/tomlpp COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)
set_source_files_properties(commands.cpp PROPERTIES
  COMPILE_DEFINITIONS TARN_VERSION="${PROJECT_VERSION}")
set_source_files_properties(tarnpkg.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tarnpkg.manifest)
set_target_properties(tarnpkg PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

# The tests' stand-in for osslsigncode.exe and signtool.exe (tests/unit/test_tarnpkg_cli_windows).
add_executable(signer_stand_in ${PROJECT_SOURCE_DIR}/tests/unit/support/signer_stand_in.cpp)
target_link_options(signer_stand_in PRIVATE -municode -static -s)
set_target_properties(signer_stand_in PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
