// For the tests of the run's temporary directory and what is made in it: a
// fresh directory as TMPDIR for the whole test program, so that every run
// directory it makes is made there; at the end the run directory is removed,
// then the fresh directory with all in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>

#include "VizoDuvoTemp.h"
#include "ZOTTestDir.h"

class ZOTTestTmpdir : public ::testing::Environment {
 public:
  // `tag` names the directory; TMPDIR is its path followed by `suffix`.
  explicit ZOTTestTmpdir(std::string tag, std::string suffix = "")
      : tag_(std::move(tag)), suffix_(std::move(suffix)) {}

  void SetUp() override {
    dir_ = std::make_unique<ZOTTestDir>(tag_.c_str());
    ASSERT_FALSE(dir_->Path().empty());
    setenv("TMPDIR", (dir_->Path() + suffix_).c_str(), 1);
  }
  void TearDown() override {
    ZOTRemoveRunTempDirectory();
    dir_.reset();
  }

  // The directory's path, without a trailing separator; empty before SetUp.
  std::string Path() const { return dir_ ? dir_->Path() : std::string(); }

 private:
  std::string tag_, suffix_;
  std::unique_ptr<ZOTTestDir> dir_;
};
