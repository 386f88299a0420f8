# The hand-off test program (ARM side): started by QEMU on the virt machine,
# in HYP mode or in supervisor mode, it leaves the processor as firmware
# might have (HYP or PL1 MMU on or off, System mode) and calls the
# uefi_handoff_entry of a real boot image loaded beside it;
# tests/qemu/cases_handoff.py runs it and reads the test kernel's report.
add_executable(handoff_test.elf
  ${CMAKE_SOURCE_DIR}/tests/handoff/entry.S ${CMAKE_SOURCE_DIR}/tests/handoff/main.cpp)
tavro_flags(handoff_test.elf -march=armv7ve)
target_compile_options(handoff_test.elf PRIVATE -Os ${TAVRO_HIDDEN})
target_include_directories(handoff_test.elf PRIVATE ${CMAKE_SOURCE_DIR}/tests/handoff)
target_link_options(handoff_test.elf PRIVATE -nostdlib -nostartfiles
  -T ${CMAKE_SOURCE_DIR}/tests/handoff/handoff_test.ld -Wl,--no-warn-rwx-segments)
set_target_properties(handoff_test.elf PROPERTIES
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/tests/handoff/handoff_test.ld
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/handoff)
