// The one writer of generated configuration text.
#include "platform/conf_text.h"

#include "platform/log.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "platform/values.h"

// The shape check comes before the first write to out, so a refused v leaves out as it was; an
// accepted one replaces what out held. a"b comes back as "a\"b".
bool pppd_quote(std::string_view v, std::string &out) {
  if (conf_breaks(v)) return false;
  out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return true;
}

std::string inadyn_string(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\' || c == '$') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

// What v's quoting cannot carry, as the log line's kind, when v holds it; "" when v can go in.
std::string refusal(const conf_value &v) {
  // The also characters count only for unquoted values; inside a quoted word a separator such as
  // ';' is plain text.
  bool also = v.quote == conf_quote::none && !v.also.empty();
  if (!(v.controls ? has_control_char(v.text) : conf_breaks(v.text) > 0) &&
      (!also || v.text.find_first_of(v.also) == std::string_view::npos))
    return "";
  std::string kind = v.controls ? "a text without control characters" : "one line of text";
  if (also)
    kind += strprintf(v.controls ? " or any of \"%.*s\"" : " without any of \"%.*s\"", int(v.also.size()),
                      v.also.data());
  return kind;
}

}  // namespace

bool conf_text::carries(const conf_value &v) const {
  std::string kind = refusal(v);
  if (kind.empty()) return true;
  value_refused({service_, v.key, v.entry}, v.secret ? std::string_view("********") : v.text, kind.c_str());
  return false;
}

// carries(v) stands left of && so that it still runs once all is false; swapped, the values after
// the first refused one would go unlogged.
bool conf_text::carries(std::initializer_list<conf_value> values) const {
  bool all = true;
  for (const conf_value &v : values) all = carries(v) && all;
  return all;
}

namespace {

size_t places(std::string_view fmt) {
  size_t n = 0;
  for (size_t i = fmt.find("{}"); i != fmt.npos; i = fmt.find("{}", i + 2)) n++;
  return n;
}

// pppd_quote's result can be ignored because piece() calls carries() first, which has already
// turned away CR, LF and NUL.
std::string quoted(const conf_value &v) {
  std::string q;
  if (v.quote == conf_quote::pppd)
    pppd_quote(v.text, q);
  else if (v.quote == conf_quote::shell)
    q = shell_quote(v.text);
  else if (v.quote == conf_quote::inadyn)
    q = inadyn_string(v.text);
  else if (v.quote == conf_quote::decimal)
    q = strprintf("%ld", v.number);
  else
    q = v.text;
  return q;
}

}  // namespace

bool conf_text::piece(std::string &part, std::string_view fmt, std::initializer_list<conf_value> values) const {
  // The loop below relies on this count: with fewer places than values, find would give npos and
  // the offsets would be wrong.
  if (places(fmt) != values.size()) {  // a generator's own fault: never half a line
    if (service_)
      zo_loginfo(service_, "the format \"%.*s\" does not take %zu values: line left out",
                 static_cast<int>(fmt.size()), fmt.data(), values.size());
    return false;
  }
  if (!carries(values)) return false;
  std::string s;
  size_t at = 0;
  for (const conf_value &v : values) {
    // The search starts behind the last place in fmt, not in the built text, so a value that
    // itself holds "{}" is never filled in.
    size_t i = fmt.find("{}", at);
    s.append(fmt, at, i - at);
    s += quoted(v);
    at = i + 2;
  }
  // The tail after the last place, or the whole of fmt when there are no values.
  s.append(fmt, at);
  part += s;
  return true;
}

// Built in s first, so a refusal leaves out_ unchanged. fmt should not end in "\n" itself, or a
// blank line follows.
bool conf_text::line(std::string_view fmt, std::initializer_list<conf_value> values) {
  std::string s;
  if (!piece(s, fmt, values)) return false;
  out_ += s;
  out_ += '\n';
  return true;
}
