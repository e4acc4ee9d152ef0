#include <gtest/gtest.h>

#include "store/db.h"

// A default-constructed connection is usable as "no connection yet" from any library.
TEST(Connection, DefaultConstructedIsEmpty) {
    orvik::store::Connection c;
    EXPECT_FALSE(static_cast<bool>(c));
}
