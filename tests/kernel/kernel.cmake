# The test kernel (ARM side): its code, and a small kernel wrapped into the
# default image. Tests make kernels of other sizes with tests/kernel/mkkernel.
add_executable(test_kernel.elf
  ${CMAKE_SOURCE_DIR}/tests/kernel/entry.S ${CMAKE_SOURCE_DIR}/tests/kernel/main.cpp
  ${CMAKE_SOURCE_DIR}/tests/kernel/memory_dump.cpp ${CMAKE_SOURCE_DIR}/tests/kernel/tree_facts.cpp
  ${CMAKE_SOURCE_DIR}/tests/kernel/framebuffer_paint.cpp
  ${CMAKE_SOURCE_DIR}/tests/kernel/pci_ecam.cpp)
tavro_flags(test_kernel.elf "${TAVRO_V4}")
target_compile_options(test_kernel.elf PRIVATE -Os ${TAVRO_HIDDEN})
target_link_options(test_kernel.elf PRIVATE -nostdlib -nostartfiles
  -T ${CMAKE_SOURCE_DIR}/tests/kernel/kernel.ld -Wl,--no-warn-rwx-segments)
set_target_properties(test_kernel.elf PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/tests/kernel/kernel.ld)
set(kdir ${CMAKE_BINARY_DIR}/tests/kernel)
file(MAKE_DIRECTORY ${kdir})
add_custom_command(OUTPUT ${kdir}/test_kernel_code.bin ${kdir}/test_kernel_small.bin
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:test_kernel.elf> ${kdir}/test_kernel_code.bin
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/kernel/mkkernel ${kdir}/test_kernel_code.bin
          ${kdir}/test_kernel_small.bin --payload-size 4096
  DEPENDS test_kernel.elf ${CMAKE_SOURCE_DIR}/tests/kernel/mkkernel)
add_custom_target(test_kernel ALL DEPENDS ${kdir}/test_kernel_small.bin)

# The test boot loader (raw binary; its parameter block is its last 20 bytes).
add_executable(test_loader.elf ${CMAKE_SOURCE_DIR}/tests/loader/loader.S)
tavro_flags(test_loader.elf "${TAVRO_V4}")
target_link_options(test_loader.elf PRIVATE -nostdlib -nostartfiles -Wl,-Ttext=0 -Wl,--no-warn-rwx-segments)
add_custom_command(OUTPUT ${kdir}/test_loader.bin
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:test_loader.elf> ${kdir}/test_loader.bin
  DEPENDS test_loader.elf)
add_custom_target(test_loader ALL DEPENDS ${kdir}/test_loader.bin)
