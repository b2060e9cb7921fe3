#pragma once
#include <string>

// A broken property of a fuzz target: "check failed: WHAT" goes where
// libFuzzer reports (the targets run with their standard error discarded,
// as the code under test may print a line for every input), then a crash
// that makes libFuzzer keep the input.
[[noreturn]] void FuzzCheckFailed(const char* what);
#define FUZZ_CHECK(condition, what)                                                                                    \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            FuzzCheckFailed(what);                                                                                     \
    } while (0)

// A new folder from a mkdtemp template, removed with everything in it when
// the run ends normally.
std::string FuzzTempDir(const char* pathTemplate);
