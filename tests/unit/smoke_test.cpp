#include <gtest/gtest.h>

#include "core/error.h"

TEST(Error, FullTextJoinsTheChain) {
  orvik::Error e = orvik::Error("os says no").context("failed to create x").context("outer");
  EXPECT_EQ(e.full_text(), "outer: failed to create x: os says no");
}
