# Fuzz targets of the UEFI stub against the one fake firmware, each a bounded
# CTest run (label fuzz) from a fixed seed:
#
#   tavro_efi_fuzz(NAME SOURCES harness.cpp... [SUPPORT test-support.cpp...]
#                  [CORPUS dir...] [DICT file] [DEPENDS target...] [SECONDS n])
#
# The harness is linked with the whole stub, libfdt and GoogleTest (which the
# fake firmware reports through), all built here with clang's libFuzzer:
# 32-bit with double alignment like the host suites, address and undefined-
# behaviour sanitizers. Coverage guides the fuzzer through the harness, the
# stub and libfdt only; SUPPORT files (fake firmware, fake protocols...) are
# sanitised but not instrumented. Any failure the fake reports ends the run
# as a crash does (the harness calls abort_on_fake_failures). CORPUS
# directories seed the run and are not written; new inputs go to the build
# tree. The rest of the host build is GCC's, so everything here is compiled
# by custom commands.
include_guard(GLOBAL)

find_program(EFI_FUZZ_CLANG NAMES clang-14 clang)
find_program(EFI_FUZZ_CLANGXX NAMES clang++-14 clang++)
find_program(EFI_FUZZ_AR NAMES llvm-ar-14 llvm-ar)
if(NOT EFI_FUZZ_CLANG OR NOT EFI_FUZZ_CLANGXX OR NOT EFI_FUZZ_AR)
  message(STATUS "clang or llvm-ar not found: no fuzz runs against the fake firmware")
  function(tavro_efi_fuzz name)
  endfunction()
  return()
endif()

set(efi_fuzz_dir ${CMAKE_BINARY_DIR}/tests/fuzz/efi)
set(efi_fuzz_abi -m32 -malign-double -g -O1)
set(efi_fuzz_sanitize -fsanitize=address,undefined -fno-sanitize-recover=all)
set(efi_fuzz_gtest /usr/src/googletest/googletest)
set(efi_fuzz_includes -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/boot -I${CMAKE_SOURCE_DIR}/efi
  -I${CMAKE_SOURCE_DIR}/tests/host -I${CMAKE_SOURCE_DIR}/tests/fuzz -I${TAVRO_DEPS}/libfdt
  -I${efi_fuzz_gtest}/include)

# Compiles each source into dir (one object per source, named after its path)
# with flags; the objects' paths go to out.
function(efi_fuzz_compile out dir)
  cmake_parse_arguments(C "" "" "SOURCES;FLAGS" ${ARGN})
  set(objects "")
  foreach(src ${C_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "../" "" rel ${rel})
    string(REPLACE "/" "_" rel ${rel})
    set(obj ${dir}/${rel}.o)
    get_filename_component(ext ${src} EXT)
    if(ext STREQUAL ".c")
      set(cc ${EFI_FUZZ_CLANG} -std=gnu11 -w)
    else()
      set(cc ${EFI_FUZZ_CLANGXX} -std=c++17 -Wall -Wextra)
    endif()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${cc} ${efi_fuzz_abi} ${C_FLAGS} -DTAVRO_HOST_TEST=1 ${efi_fuzz_includes}
              -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} DEPFILE ${obj}.d
      COMMENT "fuzz build ${rel}" VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

# An archive of objects, so that a target links only what it reaches.
function(efi_fuzz_archive archive)
  add_custom_command(OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
    COMMAND ${EFI_FUZZ_AR} qc ${archive} ${ARGN}
    DEPENDS ${ARGN}
    COMMENT "fuzz archive ${archive}" VERBATIM)
endfunction()

# Built once for every target: the stub and libfdt, coverage-guided; and
# GoogleTest, neither instrumented nor sanitised (it only carries reports).
file(GLOB_RECURSE efi_fuzz_stub_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/efi/*.cpp)
set(efi_fuzz_libfdt_sources "")
foreach(f fdt.c fdt_ro.c fdt_rw.c fdt_wip.c fdt_sw.c fdt_empty_tree.c fdt_strerror.c)
  list(APPEND efi_fuzz_libfdt_sources ${TAVRO_DEPS}/libfdt/${f})
endforeach()
efi_fuzz_compile(efi_fuzz_stub_objects ${efi_fuzz_dir}/stub
  SOURCES ${efi_fuzz_stub_sources} ${efi_fuzz_libfdt_sources}
  FLAGS ${efi_fuzz_sanitize} -fsanitize=fuzzer-no-link)
set(efi_fuzz_stub_archive ${efi_fuzz_dir}/libefi_stub_fuzz.a)
efi_fuzz_archive(${efi_fuzz_stub_archive} ${efi_fuzz_stub_objects})
efi_fuzz_compile(efi_fuzz_gtest_objects ${efi_fuzz_dir}/gtest
  SOURCES ${efi_fuzz_gtest}/src/gtest-all.cc FLAGS -I${efi_fuzz_gtest} -w)
# One target builds the shared parts; each fuzzer waits for it, so that no
# two of them run those rules at once.
add_custom_target(efi_fuzz_common DEPENDS ${efi_fuzz_stub_archive} ${efi_fuzz_gtest_objects})

function(tavro_efi_fuzz name)
  cmake_parse_arguments(F "" "DICT;SECONDS" "SOURCES;SUPPORT;CORPUS;DEPENDS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 15)
  endif()
  set(dir ${efi_fuzz_dir}/${name})
  efi_fuzz_compile(harness ${dir} SOURCES ${F_SOURCES}
    FLAGS ${efi_fuzz_sanitize} -fsanitize=fuzzer-no-link)
  efi_fuzz_compile(support ${dir}/support
    SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/abort_on_fake_failures.cpp ${F_SUPPORT}
    FLAGS ${efi_fuzz_sanitize})
  set(fuzzer ${dir}/${name}_fuzz)
  add_custom_command(OUTPUT ${fuzzer}
    COMMAND ${EFI_FUZZ_CLANGXX} ${efi_fuzz_abi} ${efi_fuzz_sanitize} -fsanitize=fuzzer
            ${harness} ${support} ${efi_fuzz_stub_archive} ${efi_fuzz_gtest_objects} -lpthread -o ${fuzzer}
    DEPENDS ${harness} ${support} ${efi_fuzz_stub_archive} ${efi_fuzz_gtest_objects}
    COMMENT "fuzz link ${name}_fuzz" VERBATIM)
  add_custom_target(${name}_fuzz ALL DEPENDS ${fuzzer} ${F_DEPENDS})
  add_dependencies(${name}_fuzz efi_fuzz_common)

  # A hang of more than 10 s counts as a failure, like a crash.
  set(args -seed=1 -max_total_time=${F_SECONDS} -timeout=10 -max_len=4096 -print_final_stats=1
    -artifact_prefix=${dir}/)
  if(F_DICT)
    list(APPEND args -dict=${F_DICT})
  endif()
  file(MAKE_DIRECTORY ${dir}/corpus)
  add_test(NAME ${name}.fuzz COMMAND ${fuzzer} ${args} ${dir}/corpus ${F_CORPUS})
  set_tests_properties(${name}.fuzz PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()
