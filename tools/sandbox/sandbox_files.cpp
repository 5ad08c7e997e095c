#include "sandbox_internal.h"
#include "sandbox_core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sandbox_layout.h"

namespace sandbox_core {

using namespace detail;

namespace {

// "/a/b/" gives "/a" and "b"; "b" alone gives "/" and "b". For "/" or an empty path the base comes
// back empty, which callers that need a name must check.
void split_path(const std::string &path, std::string &dir, std::string &base) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) {
    dir = "/";
    base = p;
  } else {
    dir = slash == 0 ? "/" : p.substr(0, slash);
    base = p.substr(slash + 1);
  }
}

// Judges the spelling only, without resolving links or "..": "/proc" and "//proc/stat" match,
// "/process" does not.
bool is_proc_path(const std::string &path) {
  size_t i = 0;
  while (i < path.size() && path[i] == '/') i++;
  return path.compare(i, 4, "proc") == 0 && (path.size() == i + 4 || path[i + 4] == '/');
}

}  // namespace

// ---- files ----

bool read_file(const sandbox &sb, const std::string &path, std::string &content) {
  content.clear();
  if (is_proc_path(path)) {
    run_result r = run(sb, {"cat", "--", path}, {});
    if (r.status != 0) return false;
    content = r.out;
    return true;
  }
  owned_fd fd(open_in(sb.root, path, O_RDONLY));
  return fd.valid() && read_fd(fd.get(), content);
}

bool file_exists(const sandbox &sb, const std::string &path) {
  if (is_proc_path(path)) return run(sb, {"test", "-e", path}, {}).status == 0;
  // O_PATH only looks the file up, so it needs no read permission on it and does not block on a
  // FIFO or open a device.
  return owned_fd(open_in(sb.root, path, O_PATH)).valid();
}

// Creates one component at a time, looking the growing prefix up again from the sandbox's root at
// each step, so links along the way resolve inside. "/a//b" makes "/a", then "/a/b"; "/" or an
// empty path succeeds with nothing to do. The umask applies to `mode`.
bool make_dirs(const sandbox &sb, const std::string &path, mode_t mode) {
  std::string prefix;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') i++;
    if (i >= path.size()) break;
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string comp = path.substr(i, j - i);
    owned_fd dfd(open_in(sb.root, prefix.empty() ? "/" : prefix, O_PATH | O_DIRECTORY));
    if (!dfd.valid()) return false;
    int rc = mkdirat(dfd.get(), comp.c_str(), mode);
    // Saved before reset(), since closing the descriptor may change errno.
    int e = errno;
    dfd.reset();
    prefix += "/" + comp;
    if (rc != 0 && e != EEXIST) return false;
    // EEXIST is also what a plain file of that name gives, so only opening it as a directory
    // proves the path can go on.
    if (!owned_fd(open_in(sb.root, prefix, O_PATH | O_DIRECTORY)).valid()) return false;
    i = j;
  }
  return true;
}

bool write_file(const sandbox &sb, const std::string &path, const std::string &content, mode_t mode) {
  if (is_proc_path(path)) {
    run_options o;
    o.input = content;
    // The path travels as $1 (the second "sh" is $0), so the shell never interprets characters in
    // it.
    return run(sb, {"sh", "-c", "cat > \"$1\"", "sh", path}, o).status == 0;
  }
  std::string dir, base;
  split_path(path, dir, base);
  if (!make_dirs(sb, dir, 0755)) return false;
  owned_fd fd(open_in(sb.root, path, O_WRONLY | O_CREAT | O_TRUNC, mode));
  if (!fd.valid()) return false;
  bool ok = write_all(fd.get(), content.data(), content.size());
  // The mode given to open is cut by the umask and ignored when the file already exists; this sets
  // it exactly in both cases.
  if (fchmod(fd.get(), mode) != 0) ok = false;
  return ok;
}

bool fake_file(sandbox &sb, const std::string &path, const std::string &content, std::string &err) {
  // The counter goes up even when a later step fails, so each fake gets a file of its own and
  // never overwrites one that is still mounted.
  std::string file = SANDBOX_STATE_DIR "/fake/" + std::to_string(++sb.fakes);
  if (!write_file(sb, file, content, 0644)) {
    err = "cannot write " + file + ": " + strerror(errno);
    return false;
  }
  // Run inside so that the mount lands in the sandbox's mount namespace; `path` must already exist
  // there to be mounted over.
  run_result r = run(sb, {"mount", "--bind", file, path}, {});
  err = r.err;
  return r.status == 0;
}

// ---- stand-ins ----

bool add_standin(const sandbox &sb, const std::string &path, const standin_script &how, std::string &err) {
  std::string dir, base;
  split_path(path, dir, base);
  if (base.empty() || base == "." || base == ".." || path.empty() || path[0] != '/') {
    err = "bad stand-in path: " + path;
    return false;
  }
  // The output goes last, preceded by its byte count, so it may hold newlines: "hi\n" is stored as
  // "out 3" and then those three bytes.
  std::string conf = "status " + std::to_string(how.status) + "\nstay_alive " + (how.stay_alive ? "1" : "0") +
                     "\nignore_term " + (how.ignore_term ? "1" : "0") + "\nout " + std::to_string(how.out.size()) +
                     "\n" + how.out;
  if (!write_file(sb, std::string(SANDBOX_STANDIN_CONF_DIR "/") + base, conf, 0644)) {
    err = "cannot write the script of " + base + ": " + strerror(errno);
    return false;
  }
  if (!make_dirs(sb, dir, 0755)) {
    err = "cannot create " + dir + ": " + strerror(errno);
    return false;
  }
  owned_fd src(open_in(sb.root, SANDBOX_STATE_DIR, O_PATH | O_DIRECTORY));
  owned_fd dst(open_in(sb.root, dir, O_PATH | O_DIRECTORY));
  bool ok = src.valid() && dst.valid();
  if (ok) {
    // Neither the link nor the exclusive create below replaces an existing name. Removing the
    // name, rather than writing to the file, also leaves other hard links to it untouched.
    if (unlinkat(dst.get(), base.c_str(), 0) != 0 && errno != ENOENT) ok = false;
  }
  if (ok && linkat(src.get(), "standin", dst.get(), base.c_str(), 0) != 0) {
    // Another file system (a tmpfs such as /tmp): a copy does as well.
    owned_fd from(openat(src.get(), "standin", O_RDONLY | O_CLOEXEC));
    owned_fd to(openat(dst.get(), base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755));
    ok = from.valid() && to.valid() && copy_fd(from.get(), to.get()) && fchmod(to.get(), 0755) == 0;
  }
  if (!ok) err = "cannot install the stand-in at " + path + ": " + strerror(errno);
  return ok;
}

// Each run is "run <argc>" and then, per argument, a line with its length, the bytes and a
// newline. "run 2\n2\nls\n2\n/a\n" gives {"ls", "/a"}; the lengths let arguments be empty or
// contain newlines.
std::vector<std::vector<std::string>> parse_command_log(const std::string &text) {
  std::vector<std::vector<std::string>> runs;
  size_t pos = 0;
  // Reads one line as a decimal number, moving `pos` past it only on success.
  auto number = [&](size_t &value) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) return false;
    char *end = nullptr;
    std::string digits = text.substr(pos, nl - pos);
    value = strtoull(digits.c_str(), &end, 10);
    if (digits.empty() || *end) return false;
    pos = nl + 1;
    return true;
  };
  while (pos < text.size()) {
    if (text.compare(pos, 4, "run ") != 0) break;
    pos += 4;
    size_t argc = 0;
    if (!number(argc)) break;
    std::vector<std::string> args;
    bool ok = true;
    for (size_t i = 0; i < argc && ok; i++) {
      size_t len = 0;
      ok = number(len) && pos + len + 1 <= text.size() && text[pos + len] == '\n';
      if (ok) {
        args.push_back(text.substr(pos, len));
        pos += len + 1;
      }
    }
    if (!ok) break;
    runs.push_back(std::move(args));
  }
  return runs;
}

log_record parse_syslog_datagram(const std::string &d) {
  log_record rec;
  std::string s = d;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\0')) s.pop_back();
  size_t pos = 0;
  if (s.size() > 2 && s[0] == '<') {
    size_t gt = s.find('>');
    // Accepts one to three digits, as in "<13>" where `gt` is 3; anything else stays in the
    // message and leaves pri at -1.
    if (gt != std::string::npos && gt > 1 && gt <= 4 &&
        s.find_first_not_of("0123456789", 1) == gt) {
      rec.pri = atoi(s.c_str() + 1);
      pos = gt + 1;
    }
  }
  // "Mmm dd hh:mm:ss " as the C library and logger(1) write it.
  auto is_digit_or_blank = [](char c) { return c == ' ' || (c >= '0' && c <= '9'); };
  // The stamp is 16 characters with its final blank, as in "Jan  5 12:34:56 "; only the separators
  // and the day are checked.
  if (s.size() >= pos + 16 && s[pos + 3] == ' ' && is_digit_or_blank(s[pos + 4]) && is_digit_or_blank(s[pos + 5]) &&
      s[pos + 6] == ' ' && s[pos + 9] == ':' && s[pos + 12] == ':' && s[pos + 15] == ' ')
    pos += 16;
  std::string rest = s.substr(pos);
  size_t colon = rest.find(": ");
  size_t blank = rest.find(' ');
  // A tag cannot contain a blank: "cron: hi" has one, but "link down: eth0" is all text.
  if (colon != std::string::npos && colon > 0 && (blank == std::string::npos || blank > colon)) {
    std::string tag = rest.substr(0, colon);
    size_t br = tag.find('[');
    // Strips a numeric suffix only: "cron[42]" becomes "cron", while "cron[a]" stays whole.
    if (br != std::string::npos && tag.back() == ']' &&
        tag.find_first_not_of("0123456789", br + 1) == tag.size() - 1)
      tag.erase(br);
    rec.tag = tag;
    rec.text = rest.substr(colon + 2);
    rec.line = rec.tag + ": " + rec.text;
  } else if (!rest.empty() && rest.back() == ':' && (blank == std::string::npos)) {
    // A tag with nothing after its colon, such as "cron:"; the text stays empty.
    rec.tag = rest.substr(0, rest.size() - 1);
    rec.line = rest;
  } else {
    rec.text = rest;
    rec.line = rest;
  }
  return rec;
}

// Each record is a length line, that many bytes and one closing byte. In "12\n<13>cron: hi\n" the
// datagram starts at 3 and the next record at 16.
std::vector<log_record> parse_syslog(const std::string &file) {
  std::vector<log_record> out;
  size_t pos = 0;
  while (pos < file.size()) {
    size_t nl = file.find('\n', pos);
    if (nl == std::string::npos) break;
    size_t len = strtoull(file.substr(pos, nl - pos).c_str(), nullptr, 10);
    pos = nl + 1;
    if (pos + len > file.size()) break;
    out.push_back(parse_syslog_datagram(file.substr(pos, len)));
    pos += len + 1;
  }
  return out;
}

}  // namespace sandbox_core
