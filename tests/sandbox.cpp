#include "sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "sandbox_layout.h"
#include "test_paths.h"

Sandbox::Sandbox() {
  sandbox_core::programs progs{rc_program("rc"), rc_program("nvram"), rc_program("standin")};
  std::string err;
  // When this throws, the destructor does not run, so sandbox_core::stop is not called for a
  // failed start.
  if (!sandbox_core::start(sb_, progs, err)) throw std::runtime_error("sandbox: " + err);
}

Sandbox::~Sandbox() { sandbox_core::stop(sb_); }

// Takes opt by value and overwrites env and timeout_ms, so a caller can set just the fields that
// are its own, such as input or path.
RunResult Sandbox::run_opts(const std::vector<std::string> &argv, sandbox_core::run_options opt) {
  opt.env = env_;
  opt.timeout_ms = timeout_ms_;
  sandbox_core::run_result r = sandbox_core::run(sb_, argv, opt);
  return {r.status, std::move(r.out), std::move(r.err)};
}

RunResult Sandbox::run(const std::vector<std::string> &argv, const std::string &input) {
  sandbox_core::run_options opt;
  opt.input = input;
  return run_opts(argv, opt);
}

RunResult Sandbox::rc(const std::vector<std::string> &args) {
  std::vector<std::string> argv{"rc"};
  argv.insert(argv.end(), args.begin(), args.end());
  sandbox_core::run_options opt;
  // The program file is named apart from argv[0], so rc still sees the plain name "rc".
  opt.path = "/sbin/rc";
  return run_opts(argv, opt);
}

RunResult Sandbox::sh(const std::string &cmdline) { return run({"/bin/sh", "-c", cmdline}); }

void Sandbox::set_env(const std::string &key, const std::string &value) {
  // Dropping the old pair first keeps one entry for each key; a key set again moves to the end of
  // the list.
  unset_env(key);
  env_.push_back(key + "=" + value);
}

void Sandbox::unset_env(const std::string &key) {
  for (auto it = env_.begin(); it != env_.end();) {
    // The "=" is part of the comparison, so unsetting RC_DEBUG compares nine characters and leaves
    // RC_DEBUG_X=1 alone. erase returns the next entry, hence the step forward in the other branch
    // alone.
    if (it->compare(0, key.size() + 1, key + "=") == 0)
      it = env_.erase(it);
    else
      ++it;
  }
}

void Sandbox::nvram_set(const std::string &key, const std::string &value) {
  // No shell is involved: key and value form one argument, so blanks and quotes in the value need
  // no escaping.
  RunResult r = run({"/usr/sbin/nvram", "set", key + "=" + value});
  if (r.status != 0) ADD_FAILURE() << "nvram set " << key << " failed (" << r.status << "): " << r.err;
}

void Sandbox::nvram_set_all(const setting_list &settings) {
  for (const auto &[key, value] : settings) nvram_set(key, value);
}

::testing::AssertionResult Sandbox::nvram_holds(const setting_list &want) {
  return settings_hold(want, [this](const std::string &key) { return nvram_get(key); });
}

void Sandbox::nvram_unset(const std::string &key) {
  RunResult r = run({"/usr/sbin/nvram", "unset", key});
  if (r.status != 0) ADD_FAILURE() << "nvram unset " << key << " failed (" << r.status << "): " << r.err;
}

// The exit status is not looked at, so an unset key and an empty value can both come back as "";
// nvram_exists tells them apart.
std::string Sandbox::nvram_get(const std::string &key) {
  RunResult r = run({"/usr/sbin/nvram", "get", key});
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

bool Sandbox::nvram_exists(const std::string &key) {
  RunResult r = run({"/usr/sbin/nvram", "get", key});
  if (r.status == 0 && !r.out.empty() && r.out != "\n") return true;
  // Empty or unset: only the listing tells them apart.
  RunResult all = run({"/usr/sbin/nvram", "show"});
  // A key with an empty value is listed as exactly "key=". Whole lines are compared, so "key2=" or
  // "mykey=" does not match.
  std::string line = key + "=";
  size_t pos = 0;
  // A last line without a new line ends at the text's size; pos then becomes size + 1 and the loop
  // stops. An empty listing gets one pass over an empty line, which cannot match.
  while (pos <= all.out.size()) {
    size_t nl = all.out.find('\n', pos);
    if (nl == std::string::npos) nl = all.out.size();
    if (all.out.compare(pos, nl - pos, line) == 0) return true;
    pos = nl + 1;
  }
  return false;
}

std::string Sandbox::read_file(const std::string &path) {
  std::string content;
  // The result is dropped, so a missing file and an empty one look alike; file_exists separates
  // them.
  sandbox_core::read_file(sb_, path, content);
  return content;
}

bool Sandbox::file_exists(const std::string &path) { return sandbox_core::file_exists(sb_, path); }

void Sandbox::write_file(const std::string &path, const std::string &content, mode_t mode) {
  if (!sandbox_core::write_file(sb_, path, content, mode)) ADD_FAILURE() << "sandbox: cannot write " << path;
}

void Sandbox::fake_file(const std::string &path, const std::string &content) {
  std::string err;
  if (!sandbox_core::fake_file(sb_, path, content, err)) ADD_FAILURE() << "sandbox: fake_file " << path << ": " << err;
}

int Sandbox::add_port(const std::string &name, const std::string &ns, const std::string &peer,
                      const std::string &extra_ip_link_args) {
  std::string err;
  // Unlike the other set-up helpers this one does not fail the test: the caller has to check the
  // returned code.
  int rc = sandbox_core::add_port(sb_, name, ns, peer, extra_ip_link_args, err);
  if (rc != 0) fprintf(stderr, "sandbox: add_port %s: %s", name.c_str(), err.c_str());
  return rc;
}

RunResult Sandbox::in_ns(const std::string &ns, const std::string &cmdline) {
  sandbox_core::run_options opt;
  opt.env = env_;
  opt.timeout_ms = timeout_ms_;
  sandbox_core::run_result r = sandbox_core::in_ns(sb_, ns, cmdline, opt);
  return {r.status, std::move(r.out), std::move(r.err)};
}

void Sandbox::add_standin(const std::string &path, const Standin &how) {
  std::string err;
  // The fields are filled by position, so their order must follow that of standin_script.
  sandbox_core::standin_script s{how.out, how.status, how.stay_alive, how.ignore_term};
  if (!sandbox_core::add_standin(sb_, path, s, err)) ADD_FAILURE() << "sandbox: " << err;
}

std::vector<std::vector<std::string>> Sandbox::commands() {
  return sandbox_core::parse_command_log(read_file(SANDBOX_COMMAND_LOG));
}

std::vector<std::vector<std::string>> Sandbox::commands_of(const std::string &name) {
  std::vector<std::vector<std::string>> all = commands(), mine;
  // commands() returned a fresh copy, so moving vectors out of it changes nothing for later calls.
  for (auto &c : all)
    if (!c.empty() && c[0] == name) mine.push_back(std::move(c));
  return mine;
}

namespace {

// The lines of a note file that are written whole (a line still being written has no line end yet).
std::vector<std::string> whole_lines(const std::string &text) {
  std::vector<std::string> lines;
  for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.push_back(text.substr(pos, nl - pos));
  return lines;
}

}  // namespace

std::vector<int> Sandbox::signals_of(const std::string &name) {
  std::vector<int> sigs;
  for (const std::string &line : whole_lines(read_file(SANDBOX_STATE_DIR "/signals"))) {
    size_t sp = line.rfind(' ');
    if (sp != std::string::npos && line.substr(0, sp) == name) sigs.push_back(atoi(line.c_str() + sp + 1));
  }
  return sigs;
}

std::vector<sandbox_core::log_record> Sandbox::syslog_records() {
  // The sync has to come before the read, or messages already sent could still be on their way to
  // the file. If it fails, what is there is parsed all the same.
  if (!sandbox_core::sync_log(sb_)) ADD_FAILURE() << "sandbox: the system-log collector does not answer";
  return sandbox_core::parse_syslog(read_file(SANDBOX_SYSLOG));
}

std::vector<std::string> Sandbox::syslog() {
  std::vector<std::string> lines;
  for (auto &r : syslog_records()) lines.push_back(std::move(r.line));
  return lines;
}

void Sandbox::keep_readable_log() { EXPECT_TRUE(sandbox_core::keep_readable_log(sb_)); }

bool Sandbox::logged(const std::string &text) {
  for (const std::string &l : syslog())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

std::vector<int> Sandbox::init_signals() {
  std::vector<int> sigs;
  for (const std::string &line : whole_lines(read_file(SANDBOX_INIT_SIGNALS))) sigs.push_back(atoi(line.c_str()));
  return sigs;
}

int Sandbox::spawn(const std::string &cmdline) {
  // The new line before the brace keeps a trailing comment in cmdline from swallowing it. The
  // job's output goes to /dev/null, which leaves the pid from echo as the captured text. With
  // "exec" in cmdline that pid becomes the program's own.
  RunResult r = run({"bash", "-c", "{ " + cmdline + "\n} </dev/null >/dev/null 2>&1 & echo $!"});
  // This is the status of the outer shell, which ends with echo; a cmdline that fails later in the
  // background still gives a pid.
  if (r.status != 0) return -1;
  char *end = nullptr;
  long pid = strtol(r.out.c_str(), &end, 10);
  return end != r.out.c_str() && pid > 0 ? int(pid) : -1;
}
