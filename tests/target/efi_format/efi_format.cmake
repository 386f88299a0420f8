# The formatter check program (ARM side): the formatter compiled with the
# image's own flags, in a small semihosting program for QEMU's virt board,
# where a 64-bit variadic argument sits on the next 8-aligned slot.
set(efi_format_src ${CMAKE_SOURCE_DIR}/tests/target/efi_format)
file(GLOB efi_format_string_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/boot/string/*.cpp)
add_executable(efi_format_arm.elf
  ${efi_format_src}/entry.S ${efi_format_src}/main.cpp
  ${CMAKE_SOURCE_DIR}/efi/text/format_text.cpp ${CMAKE_SOURCE_DIR}/efi/text/decimal_digits.cpp
  ${efi_format_string_sources})
tavro_flags(efi_format_arm.elf "${TAVRO_V7}")
target_compile_options(efi_format_arm.elf PRIVATE -Os ${TAVRO_HIDDEN})
# The formatter as the image has it: Thumb-2, like the rest of the UEFI stub.
set_source_files_properties(${CMAKE_SOURCE_DIR}/efi/text/format_text.cpp
  ${CMAKE_SOURCE_DIR}/efi/text/decimal_digits.cpp PROPERTIES COMPILE_OPTIONS -mthumb)
target_include_directories(efi_format_arm.elf PRIVATE ${CMAKE_SOURCE_DIR}/efi ${efi_format_src})
target_link_options(efi_format_arm.elf PRIVATE -nostdlib -nostartfiles -static
  -T ${efi_format_src}/link.ld -Wl,--no-warn-rwx-segments)
target_link_libraries(efi_format_arm.elf PRIVATE gcc)
set_target_properties(efi_format_arm.elf PROPERTIES
  LINK_DEPENDS ${efi_format_src}/link.ld
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/target)
