# The cache-operation test program (ARM side): the processor table, its
# dispatcher and every routine (boot/cache, assembled as the image has them)
# driven by a small caller that checks the register contract, what memory is
# written and which tables are built, on every core QEMU emulates.
# tests/qemu/cases_cpu.py runs it.
file(GLOB CPU_TEST_CACHE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/boot/cache/*.S)
add_executable(cpu_contract_test.elf
  ${CMAKE_SOURCE_DIR}/tests/cpu/entry.S ${CMAKE_SOURCE_DIR}/tests/cpu/main.cpp
  ${CMAKE_SOURCE_DIR}/boot/string/memset.cpp ${CMAKE_SOURCE_DIR}/boot/string/memcpy.cpp
  ${CPU_TEST_CACHE_SOURCES})
tavro_flags(cpu_contract_test.elf "${TAVRO_V4}")
target_compile_options(cpu_contract_test.elf PRIVATE -Os ${TAVRO_HIDDEN})
target_include_directories(cpu_contract_test.elf PRIVATE ${CMAKE_SOURCE_DIR}/tests/cpu)
target_link_options(cpu_contract_test.elf PRIVATE -nostdlib -nostartfiles
  -T ${CMAKE_SOURCE_DIR}/tests/cpu/contract_test.ld -Wl,--no-warn-rwx-segments)
set(cpu_test_dir ${CMAKE_BINARY_DIR}/tests/cpu)
set_target_properties(cpu_contract_test.elf PROPERTIES
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/tests/cpu/contract_test.ld
  RUNTIME_OUTPUT_DIRECTORY ${cpu_test_dir})
add_custom_command(OUTPUT ${cpu_test_dir}/cpu_contract_test.bin
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:cpu_contract_test.elf>
          ${cpu_test_dir}/cpu_contract_test.bin
  DEPENDS cpu_contract_test.elf)
add_custom_target(cpu_contract_test ALL DEPENDS ${cpu_test_dir}/cpu_contract_test.bin)
