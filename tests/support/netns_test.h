// NetnsPairTest: a fixture with a NetnsPair of its own, made in SetUp; the test is skipped where
// namespaces cannot be made here. A fixture that does more in SetUp calls NetnsPairTest::SetUp()
// first and returns when IsSkipped() or HasFatalFailure().
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/netns.h"

namespace kx {

class NetnsPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!NetnsPair::Available(&why)) GTEST_SKIP() << why;
    pair_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(pair_->ok()) << pair_->error();
  }

  std::unique_ptr<NetnsPair> pair_;
};

}  // namespace kx
