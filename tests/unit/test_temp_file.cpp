// The engine's temporary file (OpenNewTempFile): a new file of our own, open to us alone, and
// nothing left behind in the temporary directory when it cannot be had.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "launcher/host/platform.h"
#include "launcher/services/temp_file.h"

namespace {

class TempFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarn-temp-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    setenv("TMPDIR", directory_.c_str(), 1);
  }
  void TearDown() override {
    HostFailOpens(0);
    for (const std::string& name : Entries()) unlink((directory_ + "/" + name).c_str());
    rmdir(directory_.c_str());
    unsetenv("TMPDIR");
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory_.c_str())) {
      while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
      closedir(dir);
    }
    return names;
  }
  std::string directory_;
};

TEST_F(TempFile, OpensANewEmptyFileInTheTemporaryDirectory) {
  char path[260];
  HFILE file = OpenNewTempFile(path);
  ASSERT_NE(file, HFILE_ERROR);
  EXPECT_EQ(std::string(path).rfind(directory_ + "/KRX", 0), 0u) << path;
  EXPECT_EQ(_llseek(file, 0, FILE_END), 0);
  EXPECT_EQ(Entries().size(), 1u);
  _lclose(file);
}

// Another process holding the file open makes the exclusive open fail: the empty file the
// name was made with must not stay in the temporary directory, and the failed open's error
// must survive the removal for the message that reports it.
TEST_F(TempFile, AFailedExclusiveOpenRemovesTheFileAndKeepsItsError) {
  char path[260];
  HostFailOpens(1);
  EXPECT_EQ(OpenNewTempFile(path), HFILE_ERROR);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_NE(path[0], 0) << "the name is kept for the message";
  EXPECT_NE(access(path, F_OK), 0) << path << " was left behind";
  EXPECT_TRUE(Entries().empty());
}

TEST_F(TempFile, NoUniqueNameLeavesThePathEmpty) {
  setenv("TMPDIR", (directory_ + "/missing").c_str(), 1);
  char path[260] = "stale";
  EXPECT_EQ(OpenNewTempFile(path), HFILE_ERROR);
  EXPECT_EQ(path[0], 0);
  EXPECT_TRUE(Entries().empty());
}

}  // namespace
