// Invariant checks for the fuzzers: a violation aborts, so that libFuzzer keeps
// the input as a crash artifact.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(Condition)                                                                          \
  do {                                                                                                 \
    if (!(Condition)) {                                                                                \
      std::fprintf(stderr, "%s:%d: invariant violated: %s\n", __FILE__, __LINE__, #Condition);         \
      std::abort();                                                                                    \
    }                                                                                                  \
  } while (0)
