// What every rc run pays for the store: open a 3000-key working copy and read one key. The open
// is undone after each iteration (unmapped, closed), so every iteration maps and faults afresh as
// a new process would.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "platform/nvram.h"
#include "platform/nvram_store.h"

namespace {

constexpr int store_keys = 3000;
char store_dir[64];

void remove_store() { std::filesystem::remove_all(store_dir); }

void make_store() {
  if (store_dir[0]) return;
  // On the board the working copy is on a RAM file system; /dev/shm is the one here.
  struct stat st;
  snprintf(store_dir, sizeof(store_dir), "%s/nvram_bench_XXXXXX",
           stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp");
  if (!mkdtemp(store_dir)) abort();
  atexit(remove_store);
  setenv("NVRAM_DIR", store_dir, 1);
  nvram_close_unmap();
  char key[32], value[16];
  for (int i = 0; i < store_keys; i++) {
    snprintf(key, sizeof(key), "k%04d_opt", i);
    snprintf(value, sizeof(value), "val%05d", i * 7);
    if (nvram_set(key, value) != 0) abort();
  }
}

void BM_OpenAndGetOne(benchmark::State &state) {
  make_store();
  for (auto _ : state) {
    nvram_close_unmap();
    benchmark::DoNotOptimize(nvram_get("k1500_opt"));
  }
  state.SetLabel("3000-key store, fresh open per iteration");
}
BENCHMARK(BM_OpenAndGetOne);

void BM_GetOpenStore(benchmark::State &state) {
  make_store();
  int i = 0;
  char key[32];
  for (auto _ : state) {
    snprintf(key, sizeof(key), "k%04d_opt", i++ % store_keys);
    benchmark::DoNotOptimize(nvram_get(key));
  }
}
BENCHMARK(BM_GetOpenStore);

void BM_SetOpenStore(benchmark::State &state) {
  make_store();
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(nvram_seti("k0042_opt", i++));
}
BENCHMARK(BM_SetOpenStore);

}  // namespace

BENCHMARK_MAIN();
