// For the tests that take each WAN protocol in turn: whether their case table names every row of the
// protocol table, so that a protocol added later is decided on in each of them.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/wan_protocol.h"

// cases: anything iterable whose items have a `proto` name; names no row has may stand beside them.
template <class Cases>
::testing::AssertionResult names_every_protocol(const Cases &cases) {
  std::set<std::string> named;
  for (const auto &c : cases) named.insert(c.proto);
  std::string missing;
  for (const wan_protocol_facts &row : wan_protocol_rows)
    if (!named.count(row.name)) missing += std::string(" ") + row.name;
  if (missing.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no case for" << missing;
}
