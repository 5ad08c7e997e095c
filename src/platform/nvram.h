// The NVRAM store: the firmware's persistent table of string keys and values.
//
// A working copy is shared by every process of one boot; nvram_commit writes the persistent image
// atomically. Every returned value pointer stays valid, unchanged, until the process exits (later
// sets, also by this process, never overwrite memory a caller holds). A get never returns null.
//
// Location: the device paths by default; the environment variable NVRAM_DIR points both the working
// copy and the persistent image into one folder instead (the sandbox and tests use it).
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/attributes.h"

// Room for "key=value\0" pairs plus the closing "\0", as on the board's flash partition.
inline constexpr size_t nvram_space = 0x10000;

// Reads. An unset key reads as "" and 0 (integers parse as atoi does).
const char *nvram_get(const char *key);  // null when unset
const char *nvram_safe_get(const char *key);
const char *nvram_nget(const char *fmt, ...) RC_PRINTF(1, 2);
int nvram_geti(const char *key);
int nvram_ngeti(const char *fmt, ...) RC_PRINTF(1, 2);
const char *nvram_default_get(const char *key, const char *def);  // def when unset or empty
int nvram_default_geti(const char *key, int def);
const char *nvram_default_nget(const char *def, const char *fmt, ...) RC_PRINTF(2, 3);
int nvram_default_ngeti(int def, const char *fmt, ...) RC_PRINTF(2, 3);
const char *nvram_prefix_get(const char *name, const char *prefix);  // value of "<prefix>_<name>"

// Comparisons. nvram_matchi/nvram_invmatchi compare the integer reading, so an unset key matches 0.
int nvram_match(const char *key, const char *value);
int nvram_matchi(const char *key, int value);
int nvram_invmatch(const char *key, const char *value);
int nvram_invmatchi(const char *key, int value);
int nvram_nmatch(const char *value, const char *fmt, ...) RC_PRINTF(2, 3);
int nvram_default_match(const char *key, const char *value, const char *def);
int nvram_default_matchi(const char *key, int value, int def);
int nvram_default_nmatchi(int value, int def, const char *fmt, ...) RC_PRINTF(3, 4);
int nvhas(const char *key, const char *word);
int nvram_exists(const char *key);
int nvram_empty(const char *key);

// Writes. Return 0 on success, -1 when refused (the store is full, or the key is not valid).
int nvram_set(const char *key, const char *value);
int nvram_seti(const char *key, int value);
int nvram_nset(const char *value, const char *fmt, ...) RC_PRINTF(2, 3);
int nvram_nseti(int value, const char *fmt, ...) RC_PRINTF(2, 3);
int nvram_unset(const char *key);
int nvram_safe_unset(const char *key);
int nvram_nunset(const char *fmt, ...) RC_PRINTF(1, 2);
int nvram_clear(void);
// Several changes as one: a value sets its key, none unsets it; a later change of a key wins. When
// the store after all of them would not fit (or a key is not valid), nothing changes: -1, logged.
// Otherwise they are put in place together (0), so no reader sees a part of them.
struct nvram_change {
  std::string key;
  std::optional<std::string> value;
};
int nvram_set_many(const std::vector<nvram_change> &changes);
int nvram_commit(void);
// Opens the store now: 0, or -1 when it cannot be opened (nvram_error says why).
int nvram_open(void);
// One value as a copy: 1 (value set), 0 when the key is unset, -1 when the store cannot be opened
// (nvram_error says why). Cheaper than nvram_get for a process that reads nothing else.
int nvram_read(const char *key, std::string &value);
// The last failure the store logged in this process ("" when none): why a call returned -1.
const char *nvram_error(void);
int nvram_async_commit(void);
// Forgets the open store: the next call opens it again and reads NVRAM_DIR afresh (tests). Values
// returned earlier stay valid.
void nvram_close(void);

// Whole-store access: consecutive "key=value\0" strings, then an empty one.
int nvram_getall(char *buf, size_t size);
size_t nvram_size(void);  // bytes nvram_getall needs

// Change markers.
int nvram_states(const char *keylist);
int nvram_state_change(const char *key);
void nvram_delstates(const char *keylist);
// rc's own notes beside the change markers (a key with a blank is never a marker's): "" when none.
std::string nvram_state_note(const char *key);
void nvram_set_state_note(const char *key, const char *value);

// Values to files.
int nvram2file(const char *key, const char *path);
int write_nvram(const char *path, const char *key);
int fwritenvram(const char *key, FILE *fp);

// Factory defaults: pairs ending with a null key.
struct nvram_tuple {
  const char *name;
  const char *value;
};
struct nvram_tuple *load_defaults(void);
void free_defaults(struct nvram_tuple *table);
