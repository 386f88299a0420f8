# The built default image, field by field against its link.
add_test(NAME image.layout COMMAND ${PYTHON} ${CMAKE_SOURCE_DIR}/tests/image/check_image.py -v)
set_tests_properties(image.layout PROPERTIES ENVIRONMENT
  "TAVRO_IMAGE=${DEFAULT_IMAGE};TAVRO_KERNEL=${ARM_BUILD}/tests/kernel/test_kernel_small.bin")

# The link-time check that keeps the image position independent.
add_test(NAME image.position_independence_check
  COMMAND ${PYTHON} ${CMAKE_SOURCE_DIR}/tests/image/check_pic.py -v)
set_tests_properties(image.position_independence_check PROPERTIES ENVIRONMENT TAVRO_BUILD=${CMAKE_BINARY_DIR})

# mkbootimage's answers to mistyped arguments: one line, a failure status, no output.
add_test(NAME image.bad_invocations COMMAND ${PYTHON} ${CMAKE_SOURCE_DIR}/tests/image/check_invocations.py -v)
set_tests_properties(image.bad_invocations PROPERTIES ENVIRONMENT TAVRO_BUILD=${CMAKE_BINARY_DIR})
