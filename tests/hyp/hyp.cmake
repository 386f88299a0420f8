# The HYP stub test program (ARM side): entered in HYP mode on QEMU's virt
# machine, it runs boot/hyp_stub.S and boot/kernel_entry.S assembled as the
# image has them and reports through semihosting; tests/qemu/cases_hyp.py
# runs it.
add_library(hyp_test_stub OBJECT
  ${CMAKE_SOURCE_DIR}/boot/hyp_stub.S ${CMAKE_SOURCE_DIR}/boot/kernel_entry.S)
tavro_flags(hyp_test_stub "${TAVRO_V4}")

# GCC fills the program's tables through memset and memcpy.
add_executable(hyp_test.elf
  ${CMAKE_SOURCE_DIR}/tests/hyp/entry.S ${CMAKE_SOURCE_DIR}/tests/hyp/main.cpp
  ${CMAKE_SOURCE_DIR}/boot/string/memset.cpp ${CMAKE_SOURCE_DIR}/boot/string/memcpy.cpp
  $<TARGET_OBJECTS:hyp_test_stub>)
tavro_flags(hyp_test.elf -march=armv7ve)
target_compile_options(hyp_test.elf PRIVATE -Os ${TAVRO_HIDDEN})
target_include_directories(hyp_test.elf PRIVATE ${CMAKE_SOURCE_DIR}/tests/hyp)
target_link_options(hyp_test.elf PRIVATE -nostdlib -nostartfiles
  -T ${CMAKE_SOURCE_DIR}/tests/hyp/hyp_test.ld -Wl,--no-warn-rwx-segments)
set_target_properties(hyp_test.elf PROPERTIES
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/tests/hyp/hyp_test.ld
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/hyp)
