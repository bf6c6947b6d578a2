#include "engine/data_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <variant>

namespace pavora::engine {
namespace {

namespace fs = std::filesystem;

class DataLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pavora-data-lock-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The probe a launch makes before it knows whether it will run: it tells a held folder from a
// free one and neither creates the folder nor gets in the way of the lock.
TEST_F(DataLockTest, InUseOnlyWhileAnotherHolderHasTheLock) {
  EXPECT_FALSE(data_folder_in_use(dir_));
  EXPECT_FALSE(fs::exists(dir_)) << "the probe created the folder";

  {
    auto held = lock_data_folder(dir_);
    ASSERT_TRUE(std::holds_alternative<DataFolderLock>(held)) << std::get<std::string>(held);
    EXPECT_TRUE(data_folder_in_use(dir_));
    // Probing leaves the lock with its holder: a second claim is still refused.
    auto second = lock_data_folder(dir_);
    ASSERT_TRUE(std::holds_alternative<std::string>(second));
    EXPECT_NE(std::get<std::string>(second).find("already using"), std::string::npos);
  }

  // The holder let go; its lock file stays, and the folder is free to claim again.
  EXPECT_TRUE(fs::exists(dir_ / kDataLockFile));
  EXPECT_FALSE(data_folder_in_use(dir_));
  auto again = lock_data_folder(dir_);
  EXPECT_TRUE(std::holds_alternative<DataFolderLock>(again));
}

// Whatever sits at the lock file's name, a launch's probe answers at once: a FIFO there must
// not leave the launch waiting for a writer that never comes.
TEST_F(DataLockTest, ProbeNeverWaitsOnAFifoAtTheLockFilesName) {
  fs::create_directories(dir_);
  const auto lock_file = dir_ / kDataLockFile;
  ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0);
  auto probe = std::async(std::launch::async, [&] { return data_folder_in_use(dir_); });
  const bool answered = probe.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!answered) {
    // Lets the stuck open go so that the test ends.
    int writer = ::open(lock_file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_TRUE(answered) << "the probe waited on the FIFO";
  EXPECT_FALSE(probe.get());
}

}  // namespace
}  // namespace pavora::engine
