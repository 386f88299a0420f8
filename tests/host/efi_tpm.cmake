# The TPM log's sizing fuzzed with any bytes: no firmware, only the sizing
# routines, built and run like the other efi fuzzers (efi_text.cmake, read
# before this file, sets the compiler, the flags and efi_headers).
if(EFI_FUZZ_CXX)
  set(fuzz_dir ${CMAKE_BINARY_DIR}/tests/fuzz/efi_tpm_log)
  set(fuzzer ${fuzz_dir}/efi_tpm_log_fuzz)
  set(sources ${CMAKE_SOURCE_DIR}/tests/fuzz/efi_tpm_log_fuzz.cpp
      ${CMAKE_SOURCE_DIR}/efi/tpm/entry_size.cpp ${CMAKE_SOURCE_DIR}/efi/tpm/final_events_size.cpp)
  add_custom_command(OUTPUT ${fuzzer}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${fuzz_dir}
    COMMAND ${EFI_FUZZ_CXX} ${EFI_FUZZ_FLAGS} ${sources} -o ${fuzzer}
    DEPENDS ${sources} ${efi_headers}
    COMMENT "fuzz build efi_tpm_log_fuzz")
  add_custom_target(efi_tpm_log_fuzzer ALL DEPENDS ${fuzzer})
  add_test(NAME efi_tpm_log.fuzz
    COMMAND ${fuzzer} -seed=1 -max_total_time=10 -timeout=10 -max_len=4096 -print_final_stats=1
            -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/efi_tpm_log.dict -artifact_prefix=${fuzz_dir}/)
  set_tests_properties(efi_tpm_log.fuzz PROPERTIES TIMEOUT 60 LABELS fuzz)
endif()
