# The processor table as the built image holds it (tests/cpu/cpu_table_test.py
# links a product image from the ARM build and reads the table out of it).
add_test(NAME cpu_table
  COMMAND ${PYTHON} ${CMAKE_SOURCE_DIR}/tests/cpu/cpu_table_test.py
          --objects ${ARM_BUILD} --kernel ${ARM_BUILD}/tests/kernel/test_kernel_small.bin)
set_tests_properties(cpu_table PROPERTIES TIMEOUT 120)
