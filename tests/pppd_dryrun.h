// Debian's pppd as the judge of a generated option file: "pppd file F ... dryrun" parses F, prints
// the options in effect and exits. This kernel has no PPP: a plain file at /dev/ppp gets pppd past
// its driver check. The files are built in-process from NVRAM cases in a store of their own.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sandbox.h"
#include "store_settings.h"
#include "temp_store.h"
#include "text_lines.h"

using pppd_settings = std::map<std::string, std::string>;

// A generated file's case: the settings, the generator, the options that must come from the file
// and the option prefixes that must not.
struct pppd_case {
  const char *what;
  pppd_settings nv;
  std::string (*build)();
  std::vector<std::string> want, never;
};

struct pppd_parsed {
  int status;
  std::string log;
  std::vector<std::string> from_file;  // the options pppd took from the file, as it prints them
};

// What the generator makes of the settings, in a fresh store.
inline std::string built(const pppd_settings &nv, std::string (*build)()) {
  TempStore store;
  store_set_all(setting_list(nv.begin(), nv.end()));
  return build();
}

// pppd's reading of text written at path; a file that names no device of its own gets a pty
// command in its place.
inline pppd_parsed pppd_parse(Sandbox &sb, const std::string &path, const std::string &text, bool own_device = false) {
  sb.write_file(path, text, 0600);
  RunResult r = sb.sh("pppd file " + path + (own_device ? "" : " pty /bin/true") + " dryrun 2>&1");
  pppd_parsed p{r.status, r.out, {}};
  const std::string tag = "\t\t# (from " + path + ")";
  for (const std::string &l : text_lines::lines_of(r.out))
    if (l.size() > tag.size() && l.compare(l.size() - tag.size(), tag.size(), tag) == 0)
      p.from_file.push_back(l.substr(0, l.size() - tag.size()));
  return p;
}

// Whether an option from the file starts with prefix.
inline bool has_option(const pppd_parsed &p, const std::string &prefix) {
  for (const std::string &o : p.from_file)
    if (o.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

// pppd took the case's file (text) and holds what the case wants from it, and nothing it never may.
inline void expect_case(const pppd_case &c, const pppd_parsed &p, const std::string &text) {
  EXPECT_EQ(p.status, 0) << c.what << "\n" << p.log << "\n" << text;
  for (const std::string &w : c.want) EXPECT_TRUE(has_option(p, w)) << c.what << ": " << w << "\n" << p.log;
  for (const std::string &n : c.never) EXPECT_FALSE(has_option(p, n)) << c.what << ": " << n << "\n" << p.log;
}
