// Shared helpers of the application's tests: a scratch settings store and data folder, and a
// message-box presenter that records what it was asked.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "controls/RvxMsgBox.h"

namespace apptest {

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calder-app-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
    previous_ = SetRvxMessagePresenter([this](const RvxMessage& m) {
      messages_.push_back(m.PlainText());
      return m.CancelId();
    });
  }
  void TearDown() override {
    SetRvxMessagePresenter(previous_);
    unsetenv("CALDER_REGISTRY_DIR");
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(folder_);
  }

  std::string folder_;
  std::vector<std::u16string> messages_;
  RvxMessagePresenter previous_;
};

inline bool Contains(const std::u16string& text, const std::u16string& part) {
  return text.find(part) != std::u16string::npos;
}

}  // namespace apptest
