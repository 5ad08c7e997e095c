// An NVRAM store in a temporary folder for in-process tests: NVRAM_DIR points there, the system
// log goes nowhere, and the store is opened afresh when the object is made and when it goes. Board
// overrides a test sets (RC_BOARD_BRAND) are cleared with it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/nvram.h"
#include "temp_dir.h"

struct TempStore {
  TempDir tmp{"rc-store"};
  std::filesystem::path dir = tmp.path;
  TempStore() {
    setenv("NVRAM_DIR", dir.c_str(), 1);
    setenv("RC_LOG_SOCKET", (dir / "no-log").c_str(), 1);
    nvram_close();
  }
  ~TempStore() {
    nvram_close();
    unsetenv("NVRAM_DIR");
    unsetenv("RC_LOG_SOCKET");
    unsetenv("RC_BOARD_BRAND");
  }
};
