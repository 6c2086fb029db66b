#pragma once
// Skips a test when no X server is available (scripts/test starts Xvfb and exports DISPLAY).

#include <cstdlib>

#include <gtest/gtest.h>

#define MIRELO_REQUIRE_ENV(var)                              \
    do {                                                     \
        const char* value_ = std::getenv(var);               \
        if (value_ == nullptr || *value_ == '\0') {          \
            GTEST_SKIP() << var                              \
                " is not set: this test needs the test rig " \
                "that scripts/test starts";                  \
        }                                                    \
    } while (0)
