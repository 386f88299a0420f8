# The UEFI stub's text layer: formatter, text scanning, console and messages.
set(efi_dir ${CMAKE_SOURCE_DIR}/efi)
set(EFI_FORMAT_SOURCES ${efi_dir}/text/format_text.cpp ${efi_dir}/text/decimal_digits.cpp)
set(EFI_SCAN_SOURCES ${efi_dir}/text/char_class_table.cpp ${efi_dir}/text/cmdline_param.cpp
    ${efi_dir}/text/list_has_word.cpp ${efi_dir}/text/text_compare.cpp ${efi_dir}/text/scan_number.cpp
    ${efi_dir}/text/int_list.cpp)
set(EFI_CONSOLE_SOURCES ${efi_dir}/console/console_write.cpp ${efi_dir}/console/print_leveled_message.cpp
    ${efi_dir}/firmware/firmware_system_table.cpp)

tavro_host_test(efi_format_test
  SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_format_test.cpp ${EFI_FORMAT_SOURCES}
  LIBS tavro_string_host)
tavro_host_test(efi_format_guard_test
  SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_format_guard_test.cpp ${EFI_FORMAT_SOURCES}
  LIBS tavro_string_host)
tavro_host_test(efi_text_scan_test
  SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_text_scan_test.cpp ${EFI_SCAN_SOURCES}
  LIBS tavro_string_host)
tavro_host_test(efi_console_test
  SOURCES ${CMAKE_SOURCE_DIR}/tests/host/efi_console_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/host/fake_firmware.cpp
          ${EFI_CONSOLE_SOURCES} ${EFI_FORMAT_SOURCES}
  LIBS tavro_string_host)

# Checks on the image's own objects of the text layer, from the ARM sub-build
# (build arm_build first): the formatter divides by no instruction and calls
# no division routine, and no object uses the GOT or stores an absolute
# address, since the stub runs at the firmware's load address unrelocated.
set(efi_check ${CMAKE_SOURCE_DIR}/tests/target/efi_format/check_image_objects.sh)
set(efi_objects_dir ${ARM_BUILD}/CMakeFiles/efi_code.dir/efi)
function(efi_image_objects out)
  set(objects "")
  foreach(src ${ARGN})
    file(RELATIVE_PATH name ${efi_dir} ${src})
    list(APPEND objects ${efi_objects_dir}/${name}.obj)
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()
efi_image_objects(efi_formatter_objects ${EFI_FORMAT_SOURCES})
efi_image_objects(efi_text_objects ${EFI_FORMAT_SOURCES} ${EFI_SCAN_SOURCES} ${EFI_CONSOLE_SOURCES})
add_test(NAME efi_text.formatter_has_no_division
  COMMAND sh ${efi_check} no-division ${efi_formatter_objects})
add_test(NAME efi_text.objects_position_independent
  COMMAND sh ${efi_check} position-independent ${efi_text_objects})

# The formatter's case table once more on an emulated ARM core, where a 64-bit
# variadic argument sits on the next 8-aligned slot (the program is built by
# the ARM sub-build, tests/target/efi_format/efi_format.cmake).
add_test(NAME efi_text.format_cases_on_arm
  COMMAND qemu-system-arm -M virt -cpu cortex-a15 -m 64 -nographic -nic none -semihosting
          -kernel ${ARM_BUILD}/tests/target/efi_format_arm.elf)
set_tests_properties(efi_text.format_cases_on_arm PROPERTIES TIMEOUT 60 LABELS qemu)

file(GLOB_RECURSE efi_headers CONFIGURE_DEPENDS ${efi_dir}/*.h)

# Fuzzers (clang's libFuzzer; 32-bit with double alignment like the other host
# tests, ASan and UBSan), each a bounded run from a fixed seed. A hang of more
# than 10 s counts as a failure, like a crash.
find_program(EFI_FUZZ_CXX NAMES clang++-14 clang++)
if(EFI_FUZZ_CXX)
  set(fuzz_src ${CMAKE_SOURCE_DIR}/tests/fuzz)
  set(EFI_FUZZ_FLAGS -m32 -malign-double -std=c++17 -g -O1 -Wall -Wextra -DTAVRO_HOST_TEST=1
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
      -I${CMAKE_SOURCE_DIR}/include -I${efi_dir})
  set(efi_fuzzers "")
  foreach(name efi_format efi_console)
    set(fuzz_dir ${CMAKE_BINARY_DIR}/tests/fuzz/${name})
    set(fuzzer ${fuzz_dir}/${name}_fuzz)
    set(sources ${fuzz_src}/${name}_fuzz.cpp ${EFI_FORMAT_SOURCES})
    if(name STREQUAL efi_console)
      list(APPEND sources ${EFI_CONSOLE_SOURCES})
    endif()
    add_custom_command(OUTPUT ${fuzzer}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${fuzz_dir}
      COMMAND ${EFI_FUZZ_CXX} ${EFI_FUZZ_FLAGS} ${sources} -o ${fuzzer}
      DEPENDS ${sources} ${efi_headers} ${fuzz_src}/fuzz_check.h
      COMMENT "fuzz build ${name}_fuzz")
    list(APPEND efi_fuzzers ${fuzzer})
    add_test(NAME ${name}.fuzz
      COMMAND ${fuzzer} -seed=1 -max_total_time=10 -timeout=10 -max_len=4096
              -print_final_stats=1 -dict=${fuzz_src}/efi_format.dict -artifact_prefix=${fuzz_dir}/)
    set_tests_properties(${name}.fuzz PROPERTIES TIMEOUT 60 LABELS fuzz)
  endforeach()
  add_custom_target(efi_fuzzers ALL DEPENDS ${efi_fuzzers})
else()
  message(STATUS "clang not found: no efi_format and efi_console fuzz runs")
endif()
