# The whole UEFI stub built for the host, as one static library (each suite
# pulls in only what it calls), tested against the one fake firmware.
file(GLOB_RECURSE EFI_STUB_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/efi/*.cpp)
add_library(efi_stub_host STATIC ${EFI_STUB_SOURCES})
target_include_directories(efi_stub_host PUBLIC ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/efi
  ${TAVRO_DEPS}/libfdt)
target_compile_options(efi_stub_host PRIVATE ${SANITIZE} -DTAVRO_HOST_TEST=1)

set(EFI_TEST_SUPPORT ${CMAKE_SOURCE_DIR}/tests/host/fake_firmware.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/handoff_double.cpp ${CMAKE_SOURCE_DIR}/tests/host/stub_state.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/image_landmarks.cpp)

# A suite of UEFI stub tests: tavro_efi_test(name SOURCES ...).
function(tavro_efi_test name)
  cmake_parse_arguments(T "" "" "SOURCES" ${ARGN})
  tavro_host_test(${name} SOURCES ${T_SOURCES} ${EFI_TEST_SUPPORT}
    LIBS efi_stub_host libfdt_host tavro_string_host)
  target_include_directories(${name} PRIVATE ${TAVRO_DEPS}/libfdt)
endfunction()

# Suites register themselves below, one line each.
tavro_efi_test(efi_fake_firmware_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_fake_firmware_test.cpp)
tavro_efi_test(efi_cpu_state_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_cpu_state_test.cpp)
tavro_efi_test(efi_placement_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_placement_test.cpp)
tavro_efi_test(efi_memory_map_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_memory_map_test.cpp)
tavro_efi_test(efi_runtime_map_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_runtime_map_test.cpp)
tavro_efi_test(efi_options_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_options_test.cpp)
tavro_efi_test(efi_graphics_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_graphics_test.cpp)

# Device trees for the kernel-tree suite, made with dtc; too_big carries a
# filler of 2 MiB, more than the kernel's tree buffer holds.
find_program(DTC dtc REQUIRED)
set(kernel_tree_dtb_dir ${CMAKE_BINARY_DIR}/tests/host/fixtures/kernel_tree)
set(kernel_tree_filler ${kernel_tree_dtb_dir}/filler.bin)
add_custom_command(OUTPUT ${kernel_tree_filler}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kernel_tree_dtb_dir}
  COMMAND ${PYTHON} -c "open('${kernel_tree_filler}', 'wb').write(bytes(0x200000))"
  COMMENT "kernel-tree filler" VERBATIM)
set(kernel_tree_dtbs "")
foreach(stem firmware no_chosen too_big user)
  set(dts ${CMAKE_SOURCE_DIR}/tests/host/fixtures/kernel_tree/${stem}.dts)
  set(dtb ${kernel_tree_dtb_dir}/${stem}.dtb)
  add_custom_command(OUTPUT ${dtb}
    COMMAND ${DTC} -q -i ${kernel_tree_dtb_dir} -I dts -O dtb -o ${dtb} ${dts}
    DEPENDS ${dts} ${kernel_tree_filler}
    COMMENT "dtc ${stem}.dts")
  list(APPEND kernel_tree_dtbs ${dtb})
endforeach()
add_custom_target(kernel_tree_fixtures DEPENDS ${kernel_tree_dtbs})
tavro_efi_test(efi_kernel_tree_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_kernel_tree_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/fake_protocols.cpp)
target_compile_definitions(efi_kernel_tree_test PRIVATE KERNEL_TREE_FIXTURE_DIR="${kernel_tree_dtb_dir}")
add_dependencies(efi_kernel_tree_test kernel_tree_fixtures)
tavro_efi_test(efi_boot_sequence_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_boot_sequence_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/fake_protocols.cpp)
tavro_efi_test(efi_secure_boot_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_secure_boot_test.cpp)
tavro_efi_test(efi_tpm_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_tpm_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/fake_protocols.cpp)
tavro_efi_test(efi_files_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_files_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/fake_protocols.cpp)
tavro_efi_test(efi_initrd_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_initrd_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/fake_protocols.cpp)
tavro_efi_test(efi_random_seed_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_random_seed_test.cpp)
tavro_efi_test(efi_pci_test SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_pci_test.cpp)
