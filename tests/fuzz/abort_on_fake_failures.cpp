/*
 * Swaps GoogleTest's result reporter for one that prints a failed result to stderr and aborts.
 */
#include "abort_on_fake_failures.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Takes GoogleTest's reports from every thread for as long as it lives.
struct aborting_reporter : testing::ScopedFakeTestPartResultReporter {
  // No result array is needed: the override below never appends to one.
  aborting_reporter() : ScopedFakeTestPartResultReporter(INTERCEPT_ALL_THREADS, nullptr) {}
  void ReportTestPartResult(const testing::TestPartResult &result) override {
    if (!result.failed()) return;
    fprintf(stderr, "%s:%d: fake firmware failure: %s\n", result.file_name() ? result.file_name() : "?",
            result.line_number(), result.message());
    abort();
  }
};

}  // namespace

// Being static, the reporter outlives this call; further calls install no second one.
void abort_on_fake_failures() { static aborting_reporter reporter; }
