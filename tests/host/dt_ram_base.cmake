# The RAM-base check: host tests on device trees made with dtc, and a bounded
# fuzz run (libFuzzer, 32-bit like the other suites, address and undefined-
# behaviour sanitizers) seeded with the same trees.
find_program(DTC dtc REQUIRED)

set(dt_ram_base_dtb_dir ${CMAKE_BINARY_DIR}/tests/host/fixtures/dt)
file(GLOB dt_ram_base_host_dts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/fixtures/dt/*.dts)
file(GLOB dt_ram_base_qemu_dts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/qemu/fixtures/*.dts)
set(dt_ram_base_dtbs "")
foreach(dts ${dt_ram_base_host_dts} ${dt_ram_base_qemu_dts})
  get_filename_component(stem ${dts} NAME_WE)
  if(dts IN_LIST dt_ram_base_qemu_dts)
    set(dtb ${dt_ram_base_dtb_dir}/qemu/${stem}.dtb)
  else()
    set(dtb ${dt_ram_base_dtb_dir}/${stem}.dtb)
  endif()
  get_filename_component(dtb_dir ${dtb} DIRECTORY)
  add_custom_command(OUTPUT ${dtb}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dtb_dir}
    COMMAND ${DTC} -q -I dts -O dtb -o ${dtb} ${dts}
    DEPENDS ${dts}
    COMMENT "dtc ${stem}.dts")
  list(APPEND dt_ram_base_dtbs ${dtb})
endforeach()
add_custom_target(dt_ram_base_fixtures DEPENDS ${dt_ram_base_dtbs})

tavro_host_test(dt_ram_base_test
  SOURCES ${CMAKE_SOURCE_DIR}/tests/host/dt_ram_base_test.cpp ${CMAKE_SOURCE_DIR}/boot/dt_ram_base.cpp
  LIBS libfdt_host)
target_compile_definitions(dt_ram_base_test PRIVATE DT_FIXTURE_DIR="${dt_ram_base_dtb_dir}")
add_dependencies(dt_ram_base_test dt_ram_base_fixtures)

# The fuzzer needs clang's libFuzzer; the rest of the host build is GCC's, so
# it is built by hand. libfdt is compiled into it with the same sanitizers so
# that its reads are checked too.
find_program(DT_FUZZ_CLANG NAMES clang-14 clang)
find_program(DT_FUZZ_CLANGXX NAMES clang++-14 clang++)
if(DT_FUZZ_CLANG AND DT_FUZZ_CLANGXX)
  set(fuzz_dir ${CMAKE_BINARY_DIR}/tests/fuzz/dt_ram_base)
  set(fuzz_flags -m32 -g -O1 -fsanitize=address,undefined -fno-sanitize-recover=all
    -fsanitize=fuzzer-no-link -I${TAVRO_DEPS}/libfdt)
  set(fuzz_objects "")
  foreach(src ${TAVRO_DEPS}/libfdt/fdt.c ${TAVRO_DEPS}/libfdt/fdt_ro.c
              ${CMAKE_SOURCE_DIR}/boot/dt_ram_base.cpp
              ${CMAKE_SOURCE_DIR}/tests/fuzz/dt_ram_base_fuzz.cpp)
    get_filename_component(stem ${src} NAME_WE)
    get_filename_component(ext ${src} EXT)
    if(ext STREQUAL ".c")
      set(cc ${DT_FUZZ_CLANG})
      set(lang_flags -std=gnu11 -w)
    else()
      set(cc ${DT_FUZZ_CLANGXX})
      set(lang_flags -std=c++17 -fno-exceptions -fno-rtti -Wall -Wextra
        -I${CMAKE_SOURCE_DIR}/boot -I${CMAKE_SOURCE_DIR}/include)
    endif()
    set(obj ${fuzz_dir}/${stem}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${fuzz_dir}
      COMMAND ${cc} ${fuzz_flags} ${lang_flags} -c ${src} -o ${obj}
      DEPENDS ${src} ${CMAKE_SOURCE_DIR}/boot/dt_ram_base.h
      COMMENT "fuzz build ${stem}")
    list(APPEND fuzz_objects ${obj})
  endforeach()
  set(fuzzer ${fuzz_dir}/dt_ram_base_fuzz)
  add_custom_command(OUTPUT ${fuzzer}
    COMMAND ${DT_FUZZ_CLANGXX} -m32 -fsanitize=fuzzer,address,undefined ${fuzz_objects} -o ${fuzzer}
    DEPENDS ${fuzz_objects}
    COMMENT "fuzz link dt_ram_base_fuzz")
  add_custom_target(dt_ram_base_fuzz ALL DEPENDS ${fuzzer} dt_ram_base_fixtures)

  # New inputs go to the first directory; the fixtures seed it. A hang of more
  # than 10 s counts as a failure, like a crash.
  file(MAKE_DIRECTORY ${fuzz_dir}/corpus)
  add_test(NAME dt_ram_base.fuzz
    COMMAND ${fuzzer} -max_total_time=20 -timeout=10 -max_len=4096 -print_final_stats=1
            -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/dt_ram_base_fuzz.dict
            -artifact_prefix=${fuzz_dir}/ ${fuzz_dir}/corpus ${dt_ram_base_dtb_dir})
  set_tests_properties(dt_ram_base.fuzz PROPERTIES TIMEOUT 120 LABELS fuzz)
else()
  message(STATUS "clang not found: no dt_ram_base fuzz run")
endif()
