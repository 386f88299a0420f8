# Host side: the ARM build as a sub-project, the host test suites (32-bit, so
# pointers and native words are as wide as on the target; 64-bit fields aligned
# to 8 as ARM and UEFI align them), and every QEMU boot as a CTest test.
include(ExternalProject)
enable_testing()

set(PYTHON /usr/bin/python3 CACHE FILEPATH "Debian's python3, which sees python3-pefile")
set(ARM_BUILD ${CMAKE_BINARY_DIR}/arm)
ExternalProject_Add(arm_build
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${ARM_BUILD}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake
             -DTAVRO_DEPS=${TAVRO_DEPS} -DCMAKE_BUILD_TYPE=Release
  BUILD_ALWAYS 1
  INSTALL_COMMAND "")

# The default image: the built-in test kernel, with console output routed to
# semihosting so that a boot shows its progress messages.
set(DEFAULT_IMAGE ${CMAKE_BINARY_DIR}/tavro.img)
# Relinked on every build: it depends on files the ARM sub-build makes.
add_custom_target(default_image ALL
  COMMAND ${PYTHON} ${CMAKE_SOURCE_DIR}/tools/mkbootimage --objects ${ARM_BUILD}
          --console semihosting --elf ${DEFAULT_IMAGE}.elf
          ${ARM_BUILD}/tests/kernel/test_kernel_small.bin ${DEFAULT_IMAGE}
  BYPRODUCTS ${DEFAULT_IMAGE}
  COMMENT "Wrapping the test kernel into ${DEFAULT_IMAGE}")
add_dependencies(default_image arm_build)

set(HOST_ABI -m32 -malign-double)
string(REPLACE ";" " " host_abi "${HOST_ABI}")
set(CMAKE_C_FLAGS "${CMAKE_C_FLAGS} ${host_abi}")
set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS} ${host_abi}")
set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} ${host_abi}")
set(CMAKE_CXX_STANDARD 17)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# The image's own logic, built for the host. The memory and string routines get
# a prefix so that the host C library's stay in place and can serve as oracle.
set(SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all)
file(GLOB HOST_STRING_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/boot/string/*.cpp)
add_library(tavro_string_host STATIC ${HOST_STRING_SOURCES})
target_compile_options(tavro_string_host PRIVATE -ffreestanding -fno-builtin
  -include ${CMAKE_SOURCE_DIR}/tests/host/string_prefix.h)
target_include_directories(tavro_string_host PUBLIC ${CMAKE_SOURCE_DIR}/include)

set(staged ${CMAKE_BINARY_DIR}/deps)
set(LIBFDT_SOURCES fdt.c fdt_ro.c fdt_rw.c fdt_wip.c fdt_sw.c fdt_empty_tree.c fdt_strerror.c)
list(TRANSFORM LIBFDT_SOURCES PREPEND ${TAVRO_DEPS}/libfdt/)
add_library(libfdt_host STATIC ${LIBFDT_SOURCES})
target_include_directories(libfdt_host PUBLIC ${TAVRO_DEPS}/libfdt)
target_compile_options(libfdt_host PRIVATE -w ${SANITIZE})

# Host builds of target sources: each suite names what it links.
function(tavro_host_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include
    ${CMAKE_SOURCE_DIR}/boot ${CMAKE_SOURCE_DIR}/efi ${CMAKE_SOURCE_DIR}/tests/host)
  target_compile_options(${name} PRIVATE ${SANITIZE} -DTAVRO_HOST_TEST=1)
  target_link_options(${name} PRIVATE ${SANITIZE})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# Suites register themselves in tests/host/*.cmake.
file(GLOB host_suites CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*.cmake)
foreach(suite ${host_suites})
  include(${suite})
endforeach()

# Tests of the built image and QEMU boots: tests/*/cases.cmake.
file(GLOB image_suites CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*/cases.cmake)
foreach(suite ${image_suites})
  include(${suite})
endforeach()
