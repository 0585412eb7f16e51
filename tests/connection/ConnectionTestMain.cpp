// Every start the suite makes removes what a killed save set aside in /tmp,
// so the process gets a /tmp of its own where it can: it then meets no file
// another process left there, and removes none.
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
        std::fprintf(stderr, "connection_tests: no private /tmp here; using the shared one\n");
    }
    return RUN_ALL_TESTS();
}
