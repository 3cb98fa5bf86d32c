#pragma once

#include <cstdio>
#include <cstdlib>

// A null record or an argument outside its documented range is a programming error of the
// caller: stop at once, also in release builds, rather than run on with a broken invariant.
#define CASTRX_REQUIRE(cond)                                                                       \
  do {                                                                                             \
    if (!(cond)) {                                                                                 \
      std::fprintf(stderr, "castrx: requirement failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                                \
    }                                                                                              \
  } while (0)
