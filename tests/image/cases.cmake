# The built default image, field by field against its link.
add_test(NAME image.layout COMMAND ${PYTHON} ${CMAKE_SOURCE_DIR}/tests/image/check_image.py -v)
set_tests_properties(image.layout PROPERTIES ENVIRONMENT
  "TAVRO_IMAGE=${DEFAULT_IMAGE};TAVRO_KERNEL=${ARM_BUILD}/tests/kernel/test_kernel_small.bin")
