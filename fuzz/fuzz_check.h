#pragma once
// What a fuzz target asserts beyond "no crash": a broken property aborts,
// which libFuzzer reports as a finding and the replay test as a failure.
#include <cstdio>
#include <cstdlib>

#define TRAVESKO_FUZZ_CHECK(condition)                                                                                 \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: fuzz property broken: %s\n", __FILE__, __LINE__, #condition);                 \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)
