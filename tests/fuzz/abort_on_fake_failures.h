// The fake firmware reports misuse (a service nobody expected, a free of
// memory that was never handed out...) through GoogleTest, which a fuzzer
// does not run: this makes the first such report end the run as a crash.
#pragma once

// Call once, from LLVMFuzzerInitialize.
void abort_on_fake_failures();
