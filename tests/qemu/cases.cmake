# Every QEMU case of tests/qemu/cases_*.py becomes one CTest test.
execute_process(COMMAND ${PYTHON} ${CMAKE_SOURCE_DIR}/tests/qemu/run.py --list
  OUTPUT_VARIABLE qemu_cases OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tests/qemu/run.py --list failed")
endif()
file(GLOB qemu_case_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/qemu/cases_*.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qemu_case_files})
foreach(case ${qemu_cases})
  add_test(NAME qemu.${case} COMMAND ${PYTHON} ${CMAKE_SOURCE_DIR}/tests/qemu/run.py ${case})
  set_tests_properties(qemu.${case} PROPERTIES ENVIRONMENT TAVRO_BUILD=${CMAKE_BINARY_DIR}
    TIMEOUT 600 SKIP_RETURN_CODE 77 LABELS qemu)
endforeach()
