// Settings as lists of key and value, and the one check of a list against a store, for the
// sandbox's store (read through the nvram tool) and the in-process one (store_settings.h) alike.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// Settings as key and value, in the order they are set.
using setting_list = std::vector<std::pair<std::string, std::string>>;

// Whether each key reads as its value through get ("" for a missing key).
template <class Get>
::testing::AssertionResult settings_hold(const setting_list &want, Get get) {
  std::string wrong;
  for (const auto &[key, value] : want) {
    std::string got = get(key);
    if (got != value) wrong += "\n  " + key + " is \"" + got + "\", not \"" + value + "\"";
  }
  if (wrong.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "settings that differ:" << wrong;
}
