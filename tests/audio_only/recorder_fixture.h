// The data directory the audio-only recorder tests run in: one per test
// process, emptied around each test and removed after the last one.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_only/recorder.h"
#include "support/dirs.h"
#include "support/identity.h"
#include "video/records.h"

namespace zuvor::testing {

class RecorderDataDirTest : public ::testing::Test {
 protected:
  static std::filesystem::path data_home() {
    return std::filesystem::temp_directory_path() / ("zuvor-audio-only-" + std::to_string(::getpid()));
  }
  // Set before any recorder thread runs.
  static void SetUpTestSuite() { ::setenv("XDG_DATA_HOME", data_home().c_str(), 1); }
  static void TearDownTestSuite() {
    std::error_code ignored;
    std::filesystem::remove_all(data_home(), ignored);
  }

  void SetUp() override {
    auto dir = resolve_app_data_dir(identity::kIdentifier);
    ASSERT_TRUE(dir) << dir.error();
    data_dir_ = *dir;
    std::filesystem::remove_all(data_dir_);
  }
  void TearDown() override {
    (void)audio_only::stop_audio_only_recording();
    std::filesystem::remove_all(data_dir_);
  }

  std::vector<std::filesystem::path> wav_files() const {
    std::vector<std::filesystem::path> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir_ / video::kRecordingsFolder, ignored)) {
      if (entry.path().extension() == ".wav") found.push_back(entry.path());
    }
    return found;
  }

  std::filesystem::path data_dir_;
};

}  // namespace zuvor::testing
