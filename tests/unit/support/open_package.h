// A test that reads a package file through the launcher's extractor: the open handle, the
// working buffers, the shared state block and the extractor's and decoder's state are put
// back after every test, and by Close() between the cases of one test.
#pragma once

#include <gtest/gtest.h>

#include "launcher/abi/shared_state.h"
#include "launcher/inflate/work_buffers.h"
#include "launcher/package/extract.h"

class OpenPackageTest : public ::testing::Test {
 protected:
  void TearDown() override { Close(); }

  // Closes the package and frees the working buffers once: a later Close() or TearDown()
  // finds nothing left to close.
  void Close() {
    if (file_ != HFILE_ERROR) {
      FreeWorkBuffers();
      _lclose(file_);
      file_ = HFILE_ERROR;
    }
    SharedState = SharedStateBlock{};
    ResetExtractor();
  }

  HFILE file_ = HFILE_ERROR;
};
