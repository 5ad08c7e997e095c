// Paired runs of two commands: alternates A and B, reports the median wall time of each, the median
// of the per-pair ratios A/B, and the peak resident memory of A. With -r REPEATS the whole paired
// measurement is made that many times and the ratios' minimum and median over the repeats follow.
// Usage:
//   cmd_ratio [-n RUNS] [-r REPEATS] -- A args... -- B args...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

static double run(char **argv) {
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv, environ) != 0) {
    perror(argv[0]);
    exit(2);
  }
  posix_spawn_file_actions_destroy(&fa);
  int status;
  rusage ru;
  wait4(pid, &status, 0, &ru);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  return (t1.tv_sec - t0.tv_sec) * 1e6 + (t1.tv_nsec - t0.tv_nsec) / 1e3;
}

// Peak resident memory of one run. A spawned child shares the harness's memory until exec and
// would report the harness's peak, so this one forks and execs; the figure still includes the few
// anonymous pages a fork copies (compare with B).
static long peak_rss_kb(char **argv) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    dup2(fd, 2);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  return ru.ru_maxrss;
}

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main(int argc, char **argv) {
  int runs = 400, repeats = 1;
  int i = 1;
  while (i + 1 < argc && (!strcmp(argv[i], "-n") || !strcmp(argv[i], "-r"))) {
    (argv[i][1] == 'n' ? runs : repeats) = atoi(argv[i + 1]);
    i += 2;
  }
  if (i >= argc || strcmp(argv[i], "--") || runs < 1 || repeats < 1) {
    fprintf(stderr, "usage: cmd_ratio [-n RUNS] [-r REPEATS] -- A args... -- B args...\n");
    return 2;
  }
  char **a = &argv[i + 1];
  int j = i + 1;
  while (j < argc && strcmp(argv[j], "--")) j++;
  if (j >= argc) {
    fprintf(stderr, "cmd_ratio: missing second command\n");
    return 2;
  }
  argv[j] = nullptr;
  char **b = &argv[j + 1];
  std::vector<double> medians;
  for (int rep = 0; rep < repeats; rep++) {
    std::vector<double> ta, tb, ratio;
    for (int k = 0; k < 20; k++) run(a), run(b);  // warm caches
    for (int k = 0; k < runs; k++) {
      double x, y;
      if (k & 1) {
        y = run(b);
        x = run(a);
      } else {
        x = run(a);
        y = run(b);
      }
      ta.push_back(x);
      tb.push_back(y);
      ratio.push_back(x / y);
    }
    medians.push_back(median(ratio));
    if (repeats == 1)
      printf("A median %.1f us, B median %.1f us, median ratio A/B %.2f; peak RSS A %ld KiB, B %ld KiB\n",
             median(ta), median(tb), median(ratio), peak_rss_kb(a), peak_rss_kb(b));
    else
      printf("  run %d: A median %.1f us, B median %.1f us, median ratio A/B %.3f\n", rep + 1, median(ta),
             median(tb), median(ratio));
  }
  if (repeats > 1)
    printf("median ratio A/B over %d runs of %d pairs: min %.3f, median %.3f; peak RSS A %ld KiB, B %ld KiB\n",
           repeats, runs, *std::min_element(medians.begin(), medians.end()), median(medians), peak_rss_kb(a),
           peak_rss_kb(b));
  return 0;
}
