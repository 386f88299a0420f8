# Fuzz runs of the UEFI stub's readers of outside data against the fake
# firmware (tests/fuzz/efi_fuzz.cmake builds them).
include(${CMAKE_SOURCE_DIR}/tests/fuzz/efi_fuzz.cmake)

set(efi_fuzz_fakes ${CMAKE_SOURCE_DIR}/tests/host/fake_firmware.cpp ${CMAKE_SOURCE_DIR}/tests/host/fake_protocols.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/handoff_double.cpp ${CMAKE_SOURCE_DIR}/tests/host/stub_state.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/image_landmarks.cpp)

# The kernel's tree from any bytes, seeded with small trees made by dtc: the
# suite's fixtures, and one of them in the older formats libfdt still reads.
find_program(DTC dtc REQUIRED)
set(kernel_tree_seeds ${CMAKE_BINARY_DIR}/tests/fuzz/efi/kernel_tree_seeds)
set(kernel_tree_seed_files "")
foreach(seed firmware:17 no_chosen:17 user:17 user:16 user:2)
  string(REPLACE ":" ";" seed ${seed})
  list(GET seed 0 stem)
  list(GET seed 1 version)
  set(dtb ${kernel_tree_seeds}/${stem}_v${version}.dtb)
  add_custom_command(OUTPUT ${dtb}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${kernel_tree_seeds}
    COMMAND ${DTC} -q -V ${version} -I dts -O dtb -o ${dtb}
            ${CMAKE_SOURCE_DIR}/tests/host/fixtures/kernel_tree/${stem}.dts
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/fixtures/kernel_tree/${stem}.dts
    COMMENT "dtc ${stem}.dts (version ${version})" VERBATIM)
  list(APPEND kernel_tree_seed_files ${dtb})
endforeach()
add_custom_target(kernel_tree_fuzz_seeds DEPENDS ${kernel_tree_seed_files})
tavro_efi_fuzz(efi_kernel_tree SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/efi_kernel_tree_fuzz.cpp
  SUPPORT ${efi_fuzz_fakes} CORPUS ${kernel_tree_seeds} DEPENDS kernel_tree_fuzz_seeds
  DICT ${CMAKE_SOURCE_DIR}/tests/fuzz/dt_ram_base_fuzz.dict SECONDS 20)

# The load options and the command line from any bytes.
tavro_efi_fuzz(efi_options SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/efi_options_fuzz.cpp
  SUPPORT ${efi_fuzz_fakes} DICT ${CMAKE_SOURCE_DIR}/tests/fuzz/efi_options_fuzz.dict)

# The TPM log's sizing from any bytes: a log and a final-events table, no
# firmware.
tavro_efi_fuzz(efi_tpm_log SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/efi_tpm_log_fuzz.cpp
  DICT ${CMAKE_SOURCE_DIR}/tests/fuzz/efi_tpm_log.dict SECONDS 10)
