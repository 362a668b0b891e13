#pragma once

// Names each case of a parameterised test after the `name` field of its row:
//   INSTANTIATE_TEST_SUITE_P(Images, DownloadTest, ::testing::Values(...), NameField());
// A lambda whose parameter is called `info` would shadow the parameter of gtest's own expansion.
#include <gtest/gtest.h>

#include <string>

struct NameField {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return std::string(row.param.name);
  }
};
