// The in-process NVRAM store (a TempStore's, or one of in_fresh_store) set and checked by lists.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nvram.h"
#include "setting_list.h"

// Each as nvram_set, in order; a set the store refuses is a test failure.
inline void store_set_all(const setting_list &settings) {
  for (const auto &[key, value] : settings)
    if (nvram_set(key.c_str(), value.c_str()) != 0) ADD_FAILURE() << "the store refused " << key;
}

// For EXPECT_TRUE: each key holds its value ("" for a missing key) in the in-process store.
inline ::testing::AssertionResult store_holds(const setting_list &want) {
  return settings_hold(want, [](const std::string &key) { return std::string(nvram_safe_get(key.c_str())); });
}

// For EXPECT_TRUE: none of the keys is in the in-process store, not even empty.
inline ::testing::AssertionResult store_lacks(const std::vector<std::string> &keys) {
  std::string there;
  for (const std::string &key : keys)
    if (nvram_exists(key.c_str())) there += "\n  " + key + " is \"" + nvram_safe_get(key.c_str()) + "\"";
  if (there.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "settings that should be gone:" << there;
}
