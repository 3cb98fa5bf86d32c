#pragma once

// <regex> of GCC 12 trips -Wmaybe-uninitialized inside its own automaton code when built with
// the sanitizers; the warning is about the library, not about the tests that use it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif
