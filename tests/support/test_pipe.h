// TestPipe: a pipe standing in for a descriptor that a wait watches: readable once Put has
// written to it, in error (hung up) once its writing end is closed (HangUp).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

namespace kx {

struct TestPipe {
  TestPipe() { EXPECT_EQ(pipe(ends), 0); }
  ~TestPipe() {
    for (const int end : ends) {
      if (end >= 0) close(end);
    }
  }
  TestPipe(const TestPipe&) = delete;
  TestPipe& operator=(const TestPipe&) = delete;

  int reading() const { return ends[0]; }
  void Put() const {
    const char byte = 1;
    EXPECT_EQ(write(ends[1], &byte, 1), 1);
  }
  void HangUp() {
    close(ends[1]);
    ends[1] = -1;
  }

  int ends[2] = {-1, -1};
};

}  // namespace kx
