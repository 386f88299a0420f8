# Host suites of the boot wrapper's logic: memory and string routines against
# the host C library, the boot heap's rules, and the XZ call wrapper over real
# streams (the decoder built for the host, as the image builds it).
tavro_host_test(string_routines_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/string_routines_test.cpp
  LIBS tavro_string_host)
target_compile_options(string_routines_test PRIVATE -fno-builtin)

# The decoder's own directory holds an xz_config.h for hosted use; stage the
# sources without it so that ours is the one found, with the image's patches.
include(${CMAKE_SOURCE_DIR}/cmake/unxz.cmake)
set(unxz_staged ${CMAKE_BINARY_DIR}/deps/unxz)
tavro_stage_unxz(${unxz_staged})
add_library(unxz_host STATIC ${unxz_staged}/xz_dec_stream.c ${unxz_staged}/xz_dec_lzma2.c
  ${unxz_staged}/xz_dec_bcj.c ${CMAKE_SOURCE_DIR}/boot/boot_heap.cpp
  ${CMAKE_SOURCE_DIR}/boot/unpack_xz_buffer.cpp)
target_include_directories(unxz_host PUBLIC ${unxz_staged} ${CMAKE_SOURCE_DIR}/boot ${CMAKE_SOURCE_DIR}/include)
target_compile_options(unxz_host PRIVATE -include ${CMAKE_SOURCE_DIR}/boot/xz_config.h -w ${SANITIZE})

tavro_host_test(boot_heap_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/boot_heap_test.cpp LIBS unxz_host)
tavro_host_test(unpack_xz_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/unpack_xz_test.cpp LIBS unxz_host)
target_compile_definitions(unpack_xz_test PRIVATE XZ_TOOL="xz")
tavro_host_test(xz_crc32_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/xz_crc32_test.cpp LIBS unxz_host)
