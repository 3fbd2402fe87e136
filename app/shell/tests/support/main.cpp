// The tests run on the program's wiring, as every binary does; a test changes a part of it through
// app_core_test::ScopedWiring.
#include <gtest/gtest.h>

#include "app_core/startup/wire.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    app_core::startup::wire();
    return RUN_ALL_TESTS();
}
