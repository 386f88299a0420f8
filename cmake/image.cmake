# ARM side: the boot image's objects, its linker script and the test kernel.
# tools/mkbootimage links these objects with one compressed kernel into an image.

# Every routine of the boot wrapper runs on ARMv4 (StrongARM included): ARM
# state, no libgcc (its v4T helpers return with bx), no FP registers.
set(TAVRO_COMMON_FLAGS
  -marm -mfloat-abi=soft -ffreestanding -fno-builtin -nostdlib
  -fno-common -fshort-wchar -fno-short-enums -funsigned-char
  -fno-stack-protector -fno-unwind-tables -fno-asynchronous-unwind-tables
  -fno-tree-loop-distribute-patterns -fno-tree-vectorize
  -ffunction-sections -fdata-sections -mno-unaligned-access
  -fpic -Wall -Wextra -g)
set(TAVRO_CXX_FLAGS -std=c++17 -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-use-cxa-atexit)
set(TAVRO_V4 -march=armv4)
set(TAVRO_V7 -march=armv7-a)
# Code that runs before the global offset table is fixed up (and the UEFI stub,
# which never fixes it up) must not reach anything through it: with every
# symbol hidden, GCC addresses code and data relative to the pc.
set(TAVRO_HIDDEN -include ${CMAKE_SOURCE_DIR}/include/hidden_visibility.h)

function(tavro_flags target arch)
  target_compile_options(${target} PRIVATE ${TAVRO_COMMON_FLAGS} ${arch}
    $<$<COMPILE_LANGUAGE:CXX>:${TAVRO_CXX_FLAGS}>
    $<$<COMPILE_LANGUAGE:C>:-std=gnu11>
    $<$<COMPILE_LANGUAGE:ASM>:-D__ASSEMBLER__>)
  target_include_directories(${target} PRIVATE
    ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/boot/libc)
endfunction()

# Dependency sources are staged into the build tree without their own
# environment headers, so that ours (boot/libc, boot/xz_config.h) are found;
# the XZ decoder's get our patches there (cmake/unxz.cmake).
include(${CMAKE_SOURCE_DIR}/cmake/unxz.cmake)
set(staged ${CMAKE_BINARY_DIR}/deps)
set(LIBFDT_SOURCES fdt.c fdt_ro.c fdt_rw.c fdt_wip.c fdt_sw.c fdt_empty_tree.c fdt_strerror.c)
set(UNXZ_SOURCES xz_dec_stream.c xz_dec_lzma2.c xz_dec_bcj.c)
file(MAKE_DIRECTORY ${staged}/libfdt)
foreach(f ${LIBFDT_SOURCES} fdt.h libfdt.h libfdt_internal.h)
  configure_file(${TAVRO_DEPS}/libfdt/${f} ${staged}/libfdt/${f} COPYONLY)
endforeach()
tavro_stage_unxz(${staged}/unxz)
list(TRANSFORM LIBFDT_SOURCES PREPEND ${staged}/libfdt/)
list(TRANSFORM UNXZ_SOURCES PREPEND ${staged}/unxz/)

# The decompression driver, the boot heap and the XZ decoder: the only code
# that reaches data through global_offset_table (default visibility).
set(GOT_SOURCES
  ${CMAKE_SOURCE_DIR}/boot/expand_kernel_image.cpp
  ${CMAKE_SOURCE_DIR}/boot/boot_heap.cpp
  ${CMAKE_SOURCE_DIR}/boot/unpack_xz_buffer.cpp)
add_library(boot_got OBJECT ${GOT_SOURCES} ${UNXZ_SOURCES})
tavro_flags(boot_got "${TAVRO_V4}")
# -O3: 15% fewer instructions per decoded byte than -O2, for about 1 KiB.
target_compile_options(boot_got PRIVATE -O3 -include ${CMAKE_SOURCE_DIR}/boot/xz_config.h)
target_include_directories(boot_got PRIVATE ${staged}/unxz ${CMAKE_SOURCE_DIR}/boot)
# The decoder's loops are tuned for the fewest instructions per byte (still
# ARMv4 code): with the first scheduling pass GCC spills the range decoder's
# state that boot/unxz/01-lzma-locals.patch keeps in locals, and the default
# tuning turns the rare input-byte branch into predicated instructions that
# are paid on every bit. Per byte on an 8 MB kernel: 120.7 before, 112.0 with
# the flags alone, 121.7 with the patch alone, 99.8 with both.
set_source_files_properties(${UNXZ_SOURCES} PROPERTIES
  COMPILE_OPTIONS "-w;-mtune=cortex-a15;-fno-schedule-insns")  # -w: not our code
# The stream parser, the heap and the driver run a few times per boot: size
# matters there, not speed (-Os: 480 bytes less, the same count).
set_source_files_properties(${staged}/unxz/xz_dec_stream.c PROPERTIES COMPILE_OPTIONS "-w;-Os")
set_source_files_properties(${CMAKE_SOURCE_DIR}/boot/boot_heap.cpp
  ${CMAKE_SOURCE_DIR}/boot/expand_kernel_image.cpp PROPERTIES COMPILE_OPTIONS -Os)

# Everything else of the boot wrapper, and the memory and string routines.
file(GLOB BOOT_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/boot/*.S ${CMAKE_SOURCE_DIR}/boot/*.cpp
  ${CMAKE_SOURCE_DIR}/boot/cache/*.S
  ${CMAKE_SOURCE_DIR}/boot/string/*.cpp)
list(REMOVE_ITEM BOOT_SOURCES ${GOT_SOURCES})
add_library(boot_code OBJECT ${BOOT_SOURCES})
tavro_flags(boot_code "${TAVRO_V4}")
target_compile_options(boot_code PRIVATE -Os ${TAVRO_HIDDEN})
target_include_directories(boot_code PRIVATE ${staged}/libfdt ${CMAKE_SOURCE_DIR}/boot)

add_library(libfdt_image OBJECT ${LIBFDT_SOURCES})
tavro_flags(libfdt_image "${TAVRO_V4}")
# This libfdt declares fdt_ro_probe_ as int and defines it as int32_t, which
# agree only where int32_t is int; bare-metal ARM GCC makes it long.
target_compile_options(libfdt_image PRIVATE -Os ${TAVRO_HIDDEN} -w
  -U__INT32_TYPE__ -D__INT32_TYPE__=int -U__UINT32_TYPE__ "-D__UINT32_TYPE__=unsigned int")
target_include_directories(libfdt_image PRIVATE ${CMAKE_SOURCE_DIR}/boot/libc ${staged}/libfdt)

# The UEFI stub runs on ARMv7 and later only, so it is Thumb-2 (a sixth of
# the image's code smaller than ARM state); its PE entry point stays an ARM
# routine, so that the header's entry address needs no Thumb bit.
file(GLOB_RECURSE EFI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/efi/*.cpp ${CMAKE_SOURCE_DIR}/efi/*.S)
set(image_targets boot_got boot_code libfdt_image)
if(EFI_SOURCES)
  add_library(efi_code OBJECT ${EFI_SOURCES})
  tavro_flags(efi_code "${TAVRO_V7}")
  target_compile_options(efi_code PRIVATE -Os ${TAVRO_HIDDEN} -mthumb)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/efi/entry/uefi_app_entry.cpp PROPERTIES COMPILE_OPTIONS -marm)
  target_include_directories(efi_code PRIVATE ${staged}/libfdt ${CMAKE_SOURCE_DIR}/efi)
  list(APPEND image_targets efi_code)
endif()

# console_char_hook: silent in the product image, semihosting in test images.
foreach(console null semihosting)
  add_library(console_${console} OBJECT ${CMAKE_SOURCE_DIR}/boot/console/${console}.cpp)
  tavro_flags(console_${console} "${TAVRO_V4}")
  target_compile_options(console_${console} PRIVATE -Os ${TAVRO_HIDDEN})
endforeach()

# What mkbootimage links: one object per line, then the linker script.
set(objects "")
foreach(t ${image_targets})
  string(APPEND objects "$<JOIN:$<TARGET_OBJECTS:${t}>,\n>\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/image-objects.txt CONTENT "${objects}")
# The objects allowed to reach data through global_offset_table.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/got-objects.txt
  CONTENT "$<JOIN:$<TARGET_OBJECTS:boot_got>,\n>\n")
foreach(console null semihosting)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/console-${console}.txt
    CONTENT "$<TARGET_OBJECTS:console_${console}>\n")
endforeach()
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/image.ld
  COMMAND ${CMAKE_C_COMPILER} -E -P -x c -D__ASSEMBLER__ -I${CMAKE_SOURCE_DIR}/include
          ${CMAKE_SOURCE_DIR}/boot/image.ld.in -o ${CMAKE_BINARY_DIR}/image.ld
  DEPENDS ${CMAKE_SOURCE_DIR}/boot/image.ld.in ${CMAKE_SOURCE_DIR}/include/boot_layout.h)
add_custom_target(image_objects ALL DEPENDS ${image_targets} console_null console_semihosting
  ${CMAKE_BINARY_DIR}/image.ld)

# Test programs that run on the emulated cores: the test kernel and loader,
# the processor-table contract test, the HYP stub's call test, the UEFI
# hand-off harness, the formatter's case table.
foreach(suite tests/kernel/kernel.cmake tests/cpu/cpu.cmake tests/hyp/hyp.cmake
    tests/handoff/handoff.cmake tests/target/efi_format/efi_format.cmake)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${suite})
    include(${CMAKE_SOURCE_DIR}/${suite})
  endif()
endforeach()
