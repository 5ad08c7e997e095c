// site_survey: scans one radio and writes the table of networks in range to /tmp/site_survey for the
// web interface, with a readable dump on standard error.
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <new>
#include <vector>

#include "platform/board.h"
#include "platform/files.h"
#include "platform/nl80211.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/values.h"
#include "platform/wext.h"
#include "services/services.h"
#include "wireless/internal.h"
#include "wireless/survey_ie.h"

// Scans with one radio and turns the answers into survey records, which are written as a table and
// dumped as text. The wifi_display setting picks the path: nl80211 dumps for a mac80211 radio, a
// private wireless call for the others, and both end in write_and_dump. On the nl80211 path the
// channel survey must be read before the networks, because survey_scan_add_bss copies noise and
// load into a record at the moment it is added.
SERVICE_ROW({.name = "site_survey", .main = site_survey_main});

namespace {

const char *const survey_file = "/tmp/site_survey";

void on_survey(const uint8_t *attrs, size_t len, void *arg) {
  survey_scan_add_channel(*static_cast<survey_scan *>(arg), attrs, len);
}

// A network that cannot be parsed is left out and the dump goes on; just these two causes get a
// message.
void on_bss(const uint8_t *attrs, size_t len, void *arg) {
  switch (survey_scan_add_bss(*static_cast<survey_scan *>(arg), attrs, len)) {
    case bss_missing: fputs("bss info missing!\n", stderr); break;
    case bss_bad_nest: fputs("failed to parse nested attributes!\n", stderr); break;
    default: break;
  }
}

void fill_channels(std::vector<survey_record> &recs) {
  // An empty low byte means no channel number was found. Only that byte is filled and the upper
  // bits stay: 0x1000 at 2437 MHz becomes 0x1006.
  for (survey_record &r : recs)
    if (!(r.channel & 0xff)) r.channel = uint16_t(r.channel | (ieee80211_mhz2ieee(r.frequency) & 0xff));
}

// The dump is decoded from the finished table, not from the records, so it shows what the file
// holds.
void write_and_dump(const std::vector<survey_record> &recs) {
  std::string table = survey_table(recs);
  write_file(survey_file, table, 0644);
  fputs(survey_dump_text(table).c_str(), stderr);
}

// The scan waits until the radio is done; its failure still leaves the driver's cached results.
void run_scan(const char *const *argv) { _evalpid(argv, ">/dev/null", 0, nullptr); }

int survey_nl80211(const char *ifname) {
  // The old table goes first, so that nobody takes it for the new result while the scan runs.
  remove_file(survey_file);
  survey_scan st;
  const char *scan[] = {"iw", "dev", ifname, "scan", nullptr};
  run_scan(scan);
  nl80211_dump(ifname, 50, on_survey, &st);  // get survey
  nl80211_dump(ifname, 32, on_bss, &st);     // get scan
  write_and_dump(survey_scan_records(st));
  return 0;
}

int survey_legacy(const char *ifname) {
  constexpr size_t result_size = 24576;
  // A failed allocation gives null rather than an exception, and the trailing parentheses zero the
  // buffer.
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[result_size]());
  if (!buf) return -1;
  const char *scan[] = {"iwlist", ifname, "scan", nullptr};
  run_scan(scan);
  std::vector<survey_record> recs;
  int n = do80211priv(ifname, 35321, buf.get(), result_size);
  // The sign is tested before the cast, as a negative n would become a huge length. After a
  // failure the record list stays empty, and a table without networks replaces the old one.
  if (n < 0) fputs("unable to get scan results\n", stderr);
  else recs = survey_legacy_walk(buf.get(), size_t(n));
  fill_channels(recs);
  write_and_dump(recs);
  return 0;
}

}  // namespace

void survey_scan_add_channel(survey_scan &st, const uint8_t *attrs, size_t len) {
  survey_channel ch;
  // The frequency is the index into load, so one beyond the slots is dropped before it can be
  // used.
  if (!survey_parse_channel(attrs, len, ch) || ch.freq >= survey_scan::freq_slots) return;
  st.load[ch.freq] = {ch.noise, ch.active, ch.busy};
}

int survey_scan_add_bss(survey_scan &st, const uint8_t *attrs, size_t len) {
  // A full list answers bss_ok, so further networks are dropped without being reported as parse
  // errors.
  if (st.recs.size() >= survey_max_records) return bss_ok;
  survey_record rec;
  survey_bss_result r = survey_parse_bss(attrs, len, rec);
  if (r != bss_ok) return r;
  // The same bound as in survey_scan_add_channel guards the lookup; a frequency outside it can
  // have no survey data and gets a noise of -95.
  if (rec.frequency < survey_scan::freq_slots) {
    const survey_scan::channel_load &l = st.load[rec.frequency];
    rec.noise = int16_t(l.noise);
    rec.active = l.active;
    rec.busy = l.busy;
  } else {
    rec.noise = -95;
  }
  st.recs.push_back(rec);
  return bss_ok;
}

std::vector<survey_record> survey_scan_records(survey_scan &st) {
  fill_channels(st.recs);
  // The records are moved out, so this is the last step of a run and st is not to be read for them
  // afterwards.
  return std::move(st.recs);
}

int site_survey_main(int argc, char **argv) {
  const char *display = nvram_safe_get("wifi_display");
  // The interface argument counts only when wifi_display names a mac80211 radio; otherwise the
  // setting itself is the interface scanned.
  const char *ifname = is_mac80211(display) && argc > 1 && argv[1] ? argv[1] : display;
  if (!valid_ifname(ifname)) {
    fprintf(stderr, "usage: %s [interface] (or set wifi_display)\n", argc > 0 && argv[0] ? argv[0] : "site_survey");
    return 1;
  }
  return is_mac80211(display) ? survey_nl80211(ifname) : survey_legacy(ifname);
}
