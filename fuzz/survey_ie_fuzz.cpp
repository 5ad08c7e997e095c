// The site-survey decoders on arbitrary bytes, as any access point in range may send them: no read
// past the buffer, words whole and bounded, the record and the table within their sizes. The input
// lives in a heap block of exactly its size, so the sanitizer sees one byte too far.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "wireless/survey_ie.h"

namespace {

void check(const survey_record &r) {
  if (r.ssid.size() > 32 || r.words.size() > survey_words_max || r.name.size() > 15) abort();
  if (!r.words.empty() && (r.words.front() == ' ' || r.words.back() == ' ' || r.words.find("  ") != std::string::npos))
    abort();
  uint8_t rec[survey_record_size];
  survey_encode(r, rec);
  survey_record back = survey_decode_record(rec);
  if (back.words != r.words.substr(0, back.words.size())) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  auto buf = std::make_unique<uint8_t[]>(size - 1);
  memcpy(buf.get(), data + 1, size - 1);
  const uint8_t *p = buf.get();
  size_t n = size - 1;
  survey_record r;
  switch (data[0] % 5) {
    case 0:
      survey_decode_ies(p, n, r);
      break;
    case 1:
      survey_decode_suites(p, n, data[0] & 0x80, r);
      break;
    case 2:
      survey_parse_bss(p, n, r);
      break;
    case 3: {
      survey_channel ch;
      survey_parse_channel(p, n, ch);
      uint8_t mac[6];
      int sig;
      bool has;
      survey_parse_station(p, n, mac, &sig, &has);
      break;
    }
    case 4: {
      std::vector<survey_record> recs = survey_legacy_walk(p, n);
      if (recs.size() > survey_max_records) abort();
      for (const survey_record &x : recs) check(x);
      std::string table = survey_table(recs);
      if (table.size() != survey_table_size) abort();
      survey_dump_text(table);
      break;
    }
  }
  check(r);
  return 0;
}
