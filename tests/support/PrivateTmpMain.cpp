// The main of a toolkit-free suite whose starts remove what a killed save set
// aside in /tmp: the process gets a /tmp of its own where it can, so it meets
// no file another process left there, and removes none. ORVIK_TEST_PRIVATE_TMP
// tells a test that it has one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "PrivateTmp.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    if (testsupport::usePrivateTmp()) {
        setenv("ORVIK_TEST_PRIVATE_TMP", "1", 1);
    } else {
        std::fprintf(stderr, "%s: no private /tmp here; using the shared one\n", argv[0]);
    }
    return RUN_ALL_TESTS();
}
