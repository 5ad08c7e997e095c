// The one writer of generated configuration text, and the format quoters it uses.
//
// A generator states each line's format and its values; the writer puts each value in in its
// format's quoting, or refuses it when the value would change the file's shape (add a line, an
// option, a directive). A refused value is logged in the refusal format of platform/values.h
//   "<key>: '<value>' is not <kind>, skipped"
// (a secret shows as '********'), and its line is left out: the generator goes on with the next.
//
// What each quoting cannot carry:
//   as_is       the value up to the end of its line: CR, LF, NUL, and the characters the format
//               names besides (a comment sign, a separator)
//   plain_text  the same, for a format that takes no control character at all (a tab, an escape)
//   pppd_word   one pppd word in double quotes, '"' and '\' escaped: CR, LF, NUL
//   shell_word  one POSIX shell word in single quotes: CR, LF, NUL
//   inadyn_word one string of the dynamic DNS client's files: any control character
//   decimal     a number the system holds, in decimal digits: nothing to refuse
//
//   conf_text t("pppd");
//   t.add("noauth\n");                                          // the format's own text
//   t.line("user {}", {pppd_word(name, "ppp_username")});       // "user \"joe\"\n", or left out
//   write_file(path, t.text(), 0600);
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/values.h"

// For the printf-style writers, whose values are checked before they are formatted: the line text
// formatted from fmt keeps the file's shape when its values added no line end or NUL (conf_breaks,
// the shape check of platform/values.h).
inline bool conf_keeps_shape(std::string_view fmt, std::string_view text) {
  return conf_breaks(fmt) == conf_breaks(text);
}

// v as one pppd word: in double quotes, '"' and '\' escaped with '\'. false (out untouched) when v
// holds CR, LF or NUL, which no quoting keeps on one line.
bool pppd_quote(std::string_view v, std::string &out);

// v as one string of the dynamic DNS client's configuration: in double quotes, '"', '\' and '$'
// escaped (its parser reads escapes and expands ${NAME} from the environment). The writer refuses a
// control character before it comes here.
std::string inadyn_string(std::string_view v);

enum class conf_quote { none, pppd, shell, inadyn, decimal };

// A value from outside, with the setting it came from.
struct conf_value {
  std::string_view text;
  const char *key;
  conf_quote quote = conf_quote::none;
  std::string_view also = {};  // with conf_quote::none: characters the format cannot carry here
  bool controls = false;       // every control character refused, not only CR, LF and NUL
  bool secret = false;         // never shown in the log
  int entry = 0;               // the list entry it came from (from 1), for the log line
  long number = 0;             // with conf_quote::decimal: the value
};

inline conf_value as_is(std::string_view v, const char *key, std::string_view also = {}) {
  return {v, key, conf_quote::none, also};
}
inline conf_value plain_text(std::string_view v, const char *key, std::string_view also = {}) {
  return {v, key, conf_quote::none, also, true};
}
inline conf_value pppd_word(std::string_view v, const char *key) { return {v, key, conf_quote::pppd}; }
inline conf_value shell_word(std::string_view v, const char *key) { return {v, key, conf_quote::shell}; }
inline conf_value inadyn_word(std::string_view v, const char *key) {
  return {v, key, conf_quote::inadyn, {}, true};
}
inline conf_value decimal(long n) {
  conf_value v{{}, "", conf_quote::decimal};
  v.number = n;
  return v;
}
inline conf_value secret(conf_value v) {
  v.secret = true;
  return v;
}
// v, from entry n of its list.
inline conf_value in_entry(conf_value v, int n) {
  v.entry = n;
  return v;
}

class conf_text {
 public:
  // service: the log tag of the refusals; null: a quiet check.
  explicit conf_text(const char *service) : service_(service) {}

  // The format's own text, no outside value in it (numbers and parsed values the system formatted
  // count as its own).
  conf_text &add(std::string_view fixed) {
    out_ += fixed;
    return *this;
  }
  // fmt with each "{}" taken by the next value in its quoting, then a new line. false, and nothing
  // written, when a value is refused (logged).
  bool line(std::string_view fmt, std::initializer_list<conf_value> values);
  // The same without the new line, appended to part: a piece of a line built from optional pieces.
  bool piece(std::string &part, std::string_view fmt, std::initializer_list<conf_value> values) const;
  // True when every value can be carried; each refused one is logged. For an entry of several lines
  // that is written whole or not at all.
  bool carries(std::initializer_list<conf_value> values) const;

  const std::string &text() const { return out_; }

 private:
  bool carries(const conf_value &v) const;
  const char *service_;
  std::string out_;
};
