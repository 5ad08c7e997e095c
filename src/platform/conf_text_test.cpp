// The one writer of generated configuration text: what it writes, what it refuses, and the log line.
#include "platform/conf_text.h"

#include <gtest/gtest.h>

#include "log_capture.h"

namespace {

// The size test comes first: without it the subtraction would wrap for a log line shorter than
// tail, and compare would throw.
bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs one format and one value per row through line(), and checks the result, the text and the
// log together. The NUL row gives its length, since a view made from the bare literal would end at
// the NUL and hold just "a".
TEST(ConfText, Lines) {
  struct {
    const char *why;
    std::string_view fmt;
    conf_value v;
    // Also decides the expected result of line(): an empty want means false, so a row cannot
    // expect an accepted line with no text.
    std::string want;  // the line written, "" when refused
    // Just the end is compared, so whatever the logger puts before the tag does not matter.
    std::string log;   // the end of the log line, "" when quiet
  } cases[] = {
      {"a plain value", "name = {}", as_is("joe", "user"), "name = joe\n", ""},
      {"blanks and quotes as they stand", "name = {}", as_is("a \"b\" c", "user"), "name = a \"b\" c\n", ""},
      {"LF", "name = {}", as_is("a\nb", "user"), "", "t: user: 'a b' is not one line of text, skipped"},
      {"CR", "name = {}", as_is("a\rb", "user"), "", "t: user: 'a b' is not one line of text, skipped"},
      {"NUL", "name = {}", as_is(std::string_view("a\0b", 3), "user"), "", "t: user: 'a' is not one line of text, skipped"},
      {"a character the format names", "name = {}", as_is("a;b", "user", ";#"), "",
       "t: user: 'a;b' is not one line of text without any of \";#\", skipped"},
      {"a tab is one line's", "name = {}", as_is("a\tb", "user"), "name = a\tb\n", ""},
      {"plain text takes no control character", "name = {}", plain_text("a\tb", "user"), "",
       "t: user: 'a\tb' is not a text without control characters, skipped"},
      {"plain text and a word's blank", "name {}", plain_text("a b", "user", " "), "",
       "t: user: 'a b' is not a text without control characters or any of \" \", skipped"},
      {"inadyn string", "password = {}", inadyn_word("p\"$HOME\\", "pw"), "password = \"p\\\"\\$HOME\\\\\"\n", ""},
      {"inadyn string with ESC", "password = {}", inadyn_word("p\x1b", "pw"), "",
       "t: pw: 'p ' is not a text without control characters, skipped"},
      {"pppd word", "user {}", pppd_word("a\" plugin /x \\b", "user"), "user \"a\\\" plugin /x \\\\b\"\n", ""},
      {"pppd word with LF", "user {}", pppd_word("a\nplugin /x", "user"), "",
       "t: user: 'a plugin /x' is not one line of text, skipped"},
      {"a pppd word carries what as_is would refuse", "user {}", {"a;b", "user", conf_quote::pppd, ";"},
       "user \"a;b\"\n", ""},
      {"shell word", "pty {}", shell_word("it's", "server"), "pty 'it'\\''s'\n", ""},
      {"shell word with LF", "pty {}", shell_word("a\nreboot", "server"), "",
       "t: server: 'a reboot' is not one line of text, skipped"},
      {"a secret is never shown", "password {}", secret(pppd_word("pw\nx", "passwd")), "",
       "t: passwd: '********' is not one line of text, skipped"},
      {"an entry of a list", "{}", in_entry(as_is("a\nb", "users"), 3), "",
       "t: users entry 3: value 'a b' is not one line of text, skipped"},
      {"a number", "mtu {}", decimal(-1492), "mtu -1492\n", ""},
      {"a format that does not fit its values", "a {} {}", as_is("x", "k"), "",
       "t: the format \"a {} {}\" does not take 1 values: line left out"},
  };
  for (auto &c : cases) {
    // A fresh capture and writer for each row, so neither text nor log lines carry over into the
    // next one.
    LogCapture cap;
    conf_text t("t");
    // Text already in the writer, to show that a refused line leaves earlier output alone and an
    // accepted one goes after it.
    t.add("head\n");
    // One value is passed in every row, so the "a {} {}" row fails on the count of places before
    // its value is looked at.
    EXPECT_EQ(t.line(c.fmt, {c.v}), !c.want.empty()) << c.why;
    EXPECT_EQ(t.text(), "head\n" + c.want) << c.why;
    // Read on quiet rows as well, where an accepted value must have logged nothing.
    std::string log = cap.next();
    if (c.log.empty())
      EXPECT_EQ(log, "") << c.why;
    else
      EXPECT_TRUE(ends_with(log, c.log)) << c.why << ": " << log;
  }
}

// One bad value leaves its whole line out and every refusal is logged; a good line after it stays.
TEST(ConfText, OneBadValueLeavesItsLineOut) {
  LogCapture cap;
  conf_text t("t");
  // Both values are bad on purpose: the check has to go on past the first to log the second, and
  // the secret one must stay masked.
  EXPECT_FALSE(t.line("{} * {} *", {pppd_word("a\nb", "user"), secret(pppd_word("c\rd", "passwd"))}));
  EXPECT_TRUE(t.line("{} = {}", {as_is("k", "key"), as_is("v", "value")}));
  EXPECT_EQ(t.text(), "k = v\n");
  // The refusals come in the order of the values, user before passwd, and the last next() shows
  // that the good line added none.
  EXPECT_TRUE(ends_with(cap.next(), "user: 'a b' is not one line of text, skipped"));
  EXPECT_TRUE(ends_with(cap.next(), "passwd: '********' is not one line of text, skipped"));
  EXPECT_EQ(cap.next(), "");
}

// Pieces are added to the caller's string, and the writer's own text stays empty until the caller
// adds the finished line.
TEST(ConfText, Pieces) {
  conf_text t("t");
  std::string l = "plugin x";
  EXPECT_TRUE(t.piece(l, " service {}", {pppd_word("isp", "pppoe_service")}));
  // The LF refuses this piece whole: not even the fixed " host-uniq " reaches l, which keeps the
  // piece accepted before it.
  EXPECT_FALSE(t.piece(l, " host-uniq {}", {pppd_word("1\n2", "pppoe_host_uniq")}));
  EXPECT_EQ(l, "plugin x service \"isp\"");
  EXPECT_EQ(t.text(), "");
}

TEST(ConfText, Breaks) {
  EXPECT_EQ(conf_breaks("a b"), 0u);
  // The length 6 takes in the final NUL, so LF, CR and NUL make 3; without it the view would stop
  // at c and the count would be 2.
  EXPECT_EQ(conf_breaks(std::string_view("a\nb\rc\0", 6)), 3u);
}

}  // namespace
