// The typed parsers and the list schema: what each accepts, what it refuses, and the one log line.
#include "platform/values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "log_capture.h"
#include "platform/nvram.h"
#include "temp_store.h"

namespace {

// Tests the text parsers, the list schema and the readers of stored settings. Tables of accepted
// and refused text run through check_cases, which hands a parser the text alone; exact results are
// then checked on the value inside the returned optional. Tests that look at the log open a
// LogCapture before the calls they watch and take its lines in order with next(), where an empty
// string means nothing further was logged. A line left unread would therefore upset the checks
// after it. The settings test also needs its TempStore in place before the first key is read or
// written.
bool ends_with(const std::string &s, const std::string &suffix) {
  // The size check has to come first: the subtraction is unsigned, so a shorter s would wrap round
  // to a huge position and compare() would throw. With it, an empty line from the log capture is
  // an ordinary failed expectation.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One case per line: the text, and whether the parser accepts it.
struct accept_case {
  // Borrowed, not copied: the characters must live until check_cases returns.
  const char *text;
  bool ok;
};

// The callers wrap each parser in a lambda that fixes the call to the text alone, without the
// context that names a service for the log. EXPECT, not ASSERT, lets the remaining rows run after
// one fails, and the message tells which text it was.
template <class F>
void check_cases(const char *what, F parse, std::initializer_list<accept_case> cases) {
  for (const accept_case &c : cases)
    EXPECT_EQ(parse(c.text).has_value(), c.ok) << what << " '" << c.text << "'";
}

TEST(Values, Ipv4) {
  check_cases("ipv4", [](const char *t) { return parse_ipv4(t); },
              {{"192.168.1.1", true}, {"0.0.0.0", true}, {"255.255.255.255", true}, {"", false},
               {"1.2.3", false}, {"1.2.3.4.5", false}, {"256.1.1.1", false}, {"1.2.3.04", false},
               {"1.2.3.4 ", false}, {" 1.2.3.4", false}, {"1..3.4", false}, {"1.2.3.4\n", false},
               {"a.b.c.d", false}, {"-1.2.3.4", false}, {"1.2.3.4/24", false}});
  // The first number lands in the highest byte: 10 is 0x0a, 0 is 0x00, 1 is 0x01 and 254 is 0xfe,
  // giving 0x0a0001fe.
  EXPECT_EQ(parse_ipv4("10.0.1.254")->host, 0x0a0001feu);
  EXPECT_EQ(parse_ipv4("10.0.1.254")->text(), "10.0.1.254");
}

TEST(Values, NetmaskIsContiguous) {
  check_cases("netmask", [](const char *t) { return parse_netmask(t); },
              {{"255.255.255.0", true}, {"0.0.0.0", true}, {"255.255.255.255", true},
               {"255.255.128.0", true}, {"255.0.255.0", false}, {"255.255.255.1", false},
               {"0.255.255.255", false}, {"24", false}, {"", false}});
  // 240 is 11110000 in binary, so the prefix is 8 + 8 + 4 = 20.
  EXPECT_EQ(parse_netmask("255.255.240.0")->prefix, 20);
  EXPECT_EQ(parse_netmask("0.0.0.0")->prefix, 0);
  EXPECT_EQ(parse_netmask("255.255.240.0")->text(), "255.255.240.0");
  // Both ends are pinned because shifting a 32-bit value by 32 places is undefined in C++: a mask
  // computed by a shift of 32 - prefix needs prefix 0 handled apart.
  EXPECT_EQ(ipv4_mask{0}.host(), 0u);
  EXPECT_EQ(ipv4_mask{32}.host(), 0xffffffffu);
}

TEST(Values, Network) {
  // The prefix length is required, runs from 0 to 32 and has no leading zero.
  check_cases("network", [](const char *t) { return parse_network(t); },
              {{"10.0.0.0/8", true}, {"0.0.0.0/0", true}, {"1.2.3.4/32", true}, {"1.2.3.4", false},
               {"1.2.3.4/33", false}, {"1.2.3.4/", false}, {"1.2.3.4/-1", false}, {"1.2.3.4/024", false},
               {"/24", false}, {"1.2.3.4/24/1", false}});
  std::optional<ipv4_net> n = parse_network("192.168.7.9/24");
  // ASSERT ends the test here, as reading through an empty optional below would be undefined.
  ASSERT_TRUE(n);
  EXPECT_EQ(n->prefix, 24);
  EXPECT_EQ(n->text(), "192.168.7.9/24");
}

TEST(Values, PortsAndRanges) {
  check_cases("port", [](const char *t) { return parse_port(t); },
              {{"1", true}, {"65535", true}, {"0", false}, {"65536", false}, {"99999999999", false},
               {"80a", false}, {"+80", false}, {"", false}});
  // The ends may be joined by '-' or ':', and the low one may equal the high one but not pass it.
  // Both must be ports, so 0 is refused here too.
  check_cases("range", [](const char *t) { return parse_port_range(t); },
              {{"80", true}, {"1000-2000", true}, {"1000:2000", true}, {"5-5", true}, {"2000-1000", false},
               {"0-10", false}, {"10-", false}, {"-10", false}, {"1-2-3", false}});
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*parse_port_range("1000:2000"), (port_range{1000, 2000}));
  // A single port becomes a range whose two ends are the same.
  EXPECT_EQ(*parse_port_range("53"), (port_range{53, 53}));
}

TEST(Values, Protocol) {
  // The match is exact: upper case or a trailing character is refused.
  check_cases("protocol", [](const char *t) { return parse_protocol(t); },
              {{"tcp", true}, {"udp", true}, {"both", true}, {"icmp", true}, {"all", true}, {"TCP", false},
               {"tcp ", false}, {"gre;", false}, {"", false}});
}

TEST(Values, Mac) {
  // Either ':' or '-' may part the pairs, but one address may not mix them.
  check_cases("mac", [](const char *t) { return parse_mac_addr(t); },
              {{"00:11:22:aa:BB:cc", true}, {"00-11-22-33-44-55", true}, {"00:11:22:33:44", false},
               {"00:11:22:33:44:5g", false}, {"00:11-22:33:44:55", false}, {"0011.2233.4455", false},
               {"00:11:22:33:44:55:66", false}});
  // Hex digits are accepted in either case and written back in lower case, so two spellings of one
  // address can be compared by their text.
  EXPECT_EQ(parse_mac_addr("00:11:22:AA:BB:CC")->text(), "00:11:22:aa:bb:cc");
}

TEST(Values, InterfaceName) {
  // Linux keeps an interface name in 16 bytes with the closing NUL, so 15 letters pass and 16 do
  // not. "." and ".." are refused along with '/', since interface names also serve as directory
  // names in sysfs.
  check_cases("ifname", [](const char *t) { return parse_ifname(t); },
              {{"br0", true}, {"wlan0.1", true}, {"abcdefghijklmno", true}, {"abcdefghijklmnop", false},
               {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"a b", false}, {"eth0:1", false},
               {"a\tb", false}, {"a\nb", false}, {"-eth0", false}});
}

TEST(Values, HostAndDomainNames) {
  // A host name is a single label of at most 63 characters, so a dot is refused here and left to
  // parse_domain. The two temporary strings live until the end of this whole statement, which
  // keeps their c_str() pointers valid during the call.
  check_cases("host", [](const char *t) { return parse_hostname(t); },
              {{"router", true}, {"my-pc2", true}, {"-pc", false}, {"pc-", false}, {"a.b", false},
               {"pc_1", false}, {"", false}, {std::string(63, 'a').c_str(), true},
               {std::string(64, 'a').c_str(), false}});
  check_cases("domain", [](const char *t) { return parse_domain(t); },
              {{"example.org", true}, {"lan", true}, {"a-b.c", true}, {"a..b", false}, {".a", false},
               {"a.", false}, {"a b.c", false}, {"a;b", false}});
  // Five pieces of 51 characters make 255, and "com" brings it to 258. Each label has just 50
  // characters, within the limit for a label, so it is the total length that gets the name
  // refused.
  std::string long_name;
  for (int i = 0; i < 5; i++) long_name += std::string(50, 'a') + ".";
  EXPECT_FALSE(parse_domain(long_name + "com"));  // 258 characters
}

TEST(Values, IntegerInRange) {
  // Both bounds belong to the range, as the two limit cases below show. A number outside is
  // refused, not pulled back to the nearest bound.
  EXPECT_EQ(parse_int("42", 0, 100), 42);
  EXPECT_EQ(parse_int("-5", -10, 10), -5);
  // A plus sign is accepted here, unlike in parse_port and in the decimal kind.
  EXPECT_EQ(parse_int("+5", 0, 10), 5);
  EXPECT_EQ(parse_int("2147483647", 0, 2147483647L), 2147483647L);
  EXPECT_EQ(parse_int("-2147483648", -2147483648L, 0), -2147483648L);
  EXPECT_FALSE(parse_int("101", 0, 100));
  EXPECT_FALSE(parse_int("2147483648", 0, 2147483647L));
  // Too many digits even for a 64-bit integer: the overflow must end as a refusal, not as a
  // wrapped number that might fall in range.
  EXPECT_FALSE(parse_int("99999999999999999999999", 0, 10));
  EXPECT_FALSE(parse_int("4x", 0, 10));
  EXPECT_FALSE(parse_int("", 0, 10));
  EXPECT_FALSE(parse_int("-", 0, 10));
  EXPECT_FALSE(parse_int(" 4", 0, 10));
}

TEST(Values, SwitchIsAnyNonZeroInteger) {
  // The number decides, not the character "1", so 2 and 7 count as on.
  EXPECT_EQ(parse_switch("1"), true);
  EXPECT_EQ(parse_switch("2"), true);
  EXPECT_EQ(parse_switch("7"), true);
  EXPECT_EQ(parse_switch("0"), false);
  EXPECT_FALSE(parse_switch("on"));
  EXPECT_FALSE(parse_switch(""));
}

TEST(Values, TimeOfDayAndWeekdays) {
  // Hour and minute may each have one or two digits, so "7:5" passes, while a third digit is
  // refused even when the value would fit, as in "12:000".
  check_cases("time", [](const char *t) { return parse_time_of_day(t); },
              {{"0:00", true}, {"23:59", true}, {"7:5", true}, {"24:00", false}, {"12:60", false},
               {"12", false}, {"12:", false}, {":30", false}, {"123:00", false}, {"12:000", false}});
  // Hours times 100 plus minutes: 7 * 100 + 5 = 705.
  EXPECT_EQ(parse_time_of_day("7:05")->hhmm(), 705);
  // Days run from 0 to 6, given singly or as rising ranges parted by commas; an empty item, as
  // after the comma in "1,", refuses the whole text.
  check_cases("days", [](const char *t) { return parse_weekdays(t); },
              {{"0", true}, {"0-6", true}, {"1,3,5", true}, {"0,2-4,6", true}, {"7", false}, {"3-1", false},
               {"1,", false}, {"", false}, {"1;2", false}, {"-1", false}});
  weekday_set s = *parse_weekdays("0,2-4");
  // Bit n stands for day n: days 0, 2, 3 and 4 give 1 + 4 + 8 + 16 = 29, which is 0b0011101.
  EXPECT_EQ(s.days, 0b0011101);
  EXPECT_TRUE(s.has(3));
  EXPECT_FALSE(s.has(1));
  // A day outside 0..6 is answered with false.
  EXPECT_FALSE(s.has(7));
}

TEST(Values, TextRefusesLineBreaksAndNul) {
  // Shell punctuation passes through unchanged, so quoting remains the work of whoever puts the
  // text in a command.
  EXPECT_EQ(parse_text("any thing; $(x)"), "any thing; $(x)");
  EXPECT_FALSE(parse_text("a\nb"));
  EXPECT_FALSE(parse_text("a\rb"));
  // The length is given because a view made from the bare literal would stop at the NUL and hold
  // just "a".
  EXPECT_FALSE(parse_text(std::string_view("a\0b", 3)));
}

TEST(Values, RefusalLogsOneLineInOneFormat) {
  LogCapture cap;
  // The context is service, key, entry number and field name; the last two are left out for a
  // setting that is no list, and the line then leaves out the "entry" part. Comparing line ends
  // ignores whatever the logger puts in front.
  EXPECT_FALSE(parse_ipv4("1.2.3", {"routes", "static_route", 2, "gateway"}));
  EXPECT_TRUE(ends_with(cap.next(), "routes: static_route entry 2: gateway '1.2.3' is not an IPv4 address, skipped"));
  EXPECT_FALSE(parse_netmask("255.0.255.0", {"lan", "lan_netmask"}));
  EXPECT_TRUE(ends_with(cap.next(), "lan: lan_netmask: '255.0.255.0' is not a netmask, skipped"));
  EXPECT_FALSE(parse_int("9", 0, 4, {"lan", "lan_stp"}));
  EXPECT_TRUE(ends_with(cap.next(), "lan: lan_stp: '9' is not a number in 0..4, skipped"));
  // A value that holds a line break still gives one line.
  EXPECT_FALSE(parse_ifname("a\nb", {"bridges", "bridgesif", 1, "port"}));
  // Kept in a variable because next() moves on to the following line, and two checks need this
  // one.
  std::string line = cap.next();
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  // The line break is logged as a blank, so "a\nb" reads 'a b'.
  EXPECT_TRUE(ends_with(line, "bridgesif entry 1: port 'a b' is not an interface name, skipped")) << line;
  // Without a service, a check is quiet; an accepted value is quiet.
  EXPECT_FALSE(parse_ipv4("x"));
  EXPECT_TRUE(parse_ipv4("1.2.3.4", {"routes", "k"}));
  // One empty read covers both calls above.
  EXPECT_EQ(cap.next(), "");
}

// A list format in the shape the services use: two required fields, typed optional ones.
struct port_entry {
  std::string bridge;
  std::string port;
  // The initial values here and below are the list's defaults: a field that is absent, empty or
  // refused leaves them as they stand.
  int prio = 112;
  bool hairpin = false;
  bool stp = true;
  int cost = 100;
};
// The order of the rows is the order of the fields in an entry's text, so moving a row changes how
// stored lists are read. The two numbers closing an integer row are its inclusive range; a row
// that does not say field_required is optional.
constexpr list_field<port_entry> port_fields[] = {
    {"bridge", value_kind::ifname, &port_entry::bridge, field_required},
    {"port", value_kind::ifname, &port_entry::port, field_required},
    {"prio", value_kind::integer, &port_entry::prio, field_optional, 0, 255},
    {"hairpin", value_kind::flag, &port_entry::hairpin},
    {"stp", value_kind::flag, &port_entry::stp},
    {"cost", value_kind::integer, &port_entry::cost, field_optional, 1, 65535},
};

TEST(ValuesList, FieldsParseIntoTheStruct) {
  // Blanks part the entries and '>' parts the fields.
  std::vector<port_entry> l =
      parse_list("bridges", "bridgesif", "br1>eth1>10>1>0>42 br2>eth2", port_fields);
  // The size is asserted because the indexing below would otherwise read past the end of a short
  // vector.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].bridge, "br1");
  EXPECT_EQ(l[0].port, "eth1");
  EXPECT_EQ(l[0].prio, 10);
  EXPECT_TRUE(l[0].hairpin);
  EXPECT_FALSE(l[0].stp);
  EXPECT_EQ(l[0].cost, 42);
  // Missing fields take the defaults.
  EXPECT_EQ(l[1].port, "eth2");
  EXPECT_EQ(l[1].prio, 112);
  EXPECT_FALSE(l[1].hairpin);
  EXPECT_TRUE(l[1].stp);
  EXPECT_EQ(l[1].cost, 100);
}

TEST(ValuesList, BadOptionalFieldFallsBackAndTheEntryStays) {
  LogCapture cap;
  std::vector<port_entry> l = parse_list("bridges", "bridgesif", "br1>eth1>x>2>7>0", port_fields);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].prio, 112);     // "x" is no number: default, logged
  EXPECT_TRUE(l[0].hairpin);     // "2" is on, as the system reads a switch
  EXPECT_TRUE(l[0].stp);         // "7" too
  EXPECT_EQ(l[0].cost, 100);     // 0 is out of range: default, logged
  // "skipped" in the line speaks of the field's value, not of the entry, which is kept. The lines
  // come in field order, prio before cost.
  EXPECT_TRUE(ends_with(cap.next(), "bridges: bridgesif entry 1: prio 'x' is not a number in 0..255, skipped"));
  EXPECT_TRUE(ends_with(cap.next(), "bridges: bridgesif entry 1: cost '0' is not a number in 1..65535, skipped"));
  EXPECT_EQ(cap.next(), "");
}

TEST(ValuesList, EmptyFieldsTakeDefaultsSilently) {
  LogCapture cap;
  // The four '>' after eth1 make four empty fields. An empty cost is not read as 0, which would be
  // out of range and logged.
  std::vector<port_entry> l = parse_list("bridges", "bridgesif", "br1>eth1>>>>", port_fields);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].prio, 112);
  EXPECT_TRUE(l[0].stp);
  EXPECT_EQ(cap.next(), "");
}

TEST(ValuesList, BadRequiredFieldDropsOnlyItsEntry) {
  LogCapture cap;
  std::vector<port_entry> l =
      parse_list("bridges", "bridgesif", "br1>a/b>1 >eth2 br3 br4>eth4", port_fields);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].bridge, "br4");
  // Entry numbers start at 1 and count dropped entries too, so they match the position in the
  // stored text. Each dropped entry gives one line, and a field that is missing altogether, like
  // the port of br3, is shown as ''.
  EXPECT_TRUE(ends_with(cap.next(), "bridgesif entry 1: port 'a/b' is not an interface name, skipped"));
  EXPECT_TRUE(ends_with(cap.next(), "bridgesif entry 2: bridge '' is not an interface name, skipped"));
  EXPECT_TRUE(ends_with(cap.next(), "bridgesif entry 3: port '' is not an interface name, skipped"));
  EXPECT_EQ(cap.next(), "");
}

TEST(ValuesList, OtherSeparatorsAndEmptyList) {
  struct rule {
    ipv4_net net;
    port_range ports;
    std::string proto = "both";
  };
  static constexpr list_field<rule> fields[] = {
      {"network", value_kind::network, &rule::net, field_required},
      {"ports", value_kind::port_range, &rule::ports},
      {"protocol", value_kind::protocol, &rule::proto},
  };
  // seps replaces the character between fields; entries are still parted by blanks. The second
  // entry stops after its network, so its protocol stays at "both".
  std::vector<rule> l = parse_list("fw", "k", "10.0.0.0/8,1000-2000,udp 1.2.3.4/32", fields,
                                  {.seps = ","});
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].ports, (port_range{1000, 2000}));
  EXPECT_EQ(l[0].proto, "udp");
  EXPECT_EQ(l[1].proto, "both");
  EXPECT_TRUE(parse_list("fw", "k", "", fields).empty());
  // Blanks and line breaks alone make no entry, not an entry with an empty required field.
  EXPECT_TRUE(parse_list("fw", "k", "  \n ", fields).empty());
}

TEST(ValuesList, AListThatEndsAtAnIncompleteEntry) {
  LogCapture cap;
  // With this set, a required field that is absent is the end of the list and is not logged. One
  // that is present but bad still costs just its own entry, so the two cases must stay distinct.
  list_format ends{.ends_at_missing = true};
  std::vector<port_entry> l =
      parse_list("bridges", "bridges", "br1>eth1 br2>a/b br3 br4>eth4", port_fields, ends);
  // br4>eth4 is valid, yet it is not returned because it stands after the end.
  ASSERT_EQ(l.size(), 1u);  // br2 is bad (left out, logged); br3 ends the list
  EXPECT_EQ(l[0].bridge, "br1");
  EXPECT_TRUE(ends_with(cap.next(), "bridges entry 2: port 'a/b' is not an interface name, skipped"));
  EXPECT_EQ(cap.next(), "");
}

TEST(ValuesList, SwitchIntoAnIntField) {
  struct e {
    std::string name;
    int on = -1;  // -1: absent
  };
  static constexpr list_field<e> fields[] = {
      {"name", value_kind::ifname, &e::name, field_required},
      {"on", value_kind::flag, &e::on},
  };
  // A flag written to an int is stored as 1 or 0, so "2" becomes 1. The refused "x" and the absent
  // field both leave -1, and the caller cannot tell them apart.
  std::vector<e> l = parse_list(nullptr, "k", "a>2 b>0 c>x d", fields);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].on, 1);
  EXPECT_EQ(l[1].on, 0);
  EXPECT_EQ(l[2].on, -1);
  EXPECT_EQ(l[3].on, -1);
}

}  // namespace

namespace {

TEST(Values, ChannelWidthWords) {
  // The two flags are the expected answers of spans_40 and spans_80: 40, 20/40 and wider span 40,
  // while 80 and wider span both. Words must match exactly, so "8080" is not another spelling of
  // "80+80".
  const struct {
    const char *text;
    std::optional<channel_width> width;
    bool ht40, vht;
  } cases[] = {
      {"2", channel_width::w2, false, false},         {"5", channel_width::w5, false, false},
      {"10", channel_width::w10, false, false},       {"20", channel_width::w20, false, false},
      {"40", channel_width::w40, true, false},        {"2040", channel_width::w20_40, true, false},
      {"80", channel_width::w80, true, true},         {"160", channel_width::w160, true, true},
      {"80+80", channel_width::w80_80, true, true},   {"", std::nullopt, false, false},
      {"8080", std::nullopt, false, false},           {"80+", std::nullopt, false, false},
      {"040", std::nullopt, false, false},            {"40 ", std::nullopt, false, false},
      {"-20", std::nullopt, false, false},            {"80\n", std::nullopt, false, false},
  };
  for (const auto &c : cases) {
    std::optional<channel_width> w = parse_channel_width(c.text);
    EXPECT_EQ(w, c.width) << "'" << c.text << "'";
    // A refused word has no width to ask about, so the flags in its row are not looked at.
    if (!w) continue;
    EXPECT_EQ(spans_40(*w), c.ht40) << c.text;
    EXPECT_EQ(spans_80(*w), c.vht) << c.text;
  }
}

TEST(Values, NumberAndWidthSettingsLogOnlyWhatIsSetAndBad) {
  TempStore store;
  LogCapture cap;
  // The arguments after the key are the lowest and highest value and the default. This first read
  // counts on the key being unset in the store.
  EXPECT_EQ(setting_int("wireless", "wlan0_bcn", 15, 65535, 100), 100);  // unset: quiet
  nvram_set("wlan0_bcn", "");
  EXPECT_EQ(setting_int("wireless", "wlan0_bcn", 15, 65535, 100), 100);  // empty: quiet
  // Without a default, unset or empty gives nothing.
  EXPECT_EQ(setting_int("wireless", "wlan0_bcn", 15, 65535), std::nullopt);
  EXPECT_EQ(cap.next(), "");
  nvram_set("wlan0_bcn", "250");
  EXPECT_EQ(setting_int("wireless", "wlan0_bcn", 15, 65535, 100), 250);
  nvram_set("wlan0_bcn", "7");
  // 7 is below the low bound of 15, so the default is returned and the refusal logged.
  EXPECT_EQ(setting_int("wireless", "wlan0_bcn", 15, 65535, 100), 100);
  EXPECT_TRUE(ends_with(cap.next(), "wireless: wlan0_bcn: '7' is not a number in 15..65535, skipped"));
  EXPECT_EQ(setting_int("wireless", "wlan0_bcn", 15, 65535), std::nullopt);
  EXPECT_TRUE(ends_with(cap.next(), "wlan0_bcn: '7' is not a number in 15..65535, skipped"));

  // Unset and refused told apart: the default, or nothing.
  nvram_unset("wlan0_bcn");
  EXPECT_EQ(setting_int_unless_refused("wireless", "wlan0_bcn", 15, 65535, 100), 100);
  nvram_set("wlan0_bcn", "");
  EXPECT_EQ(setting_int_unless_refused("wireless", "wlan0_bcn", 15, 65535, 100), 100);
  EXPECT_EQ(cap.next(), "");
  nvram_set("wlan0_bcn", "250");
  EXPECT_EQ(setting_int_unless_refused("wireless", "wlan0_bcn", 15, 65535, 100), 250);
  nvram_set("wlan0_bcn", "7");
  // With the same value and default setting_int returned 100 above; here the caller learns that a
  // value was set but refused.
  EXPECT_EQ(setting_int_unless_refused("wireless", "wlan0_bcn", 15, 65535, 100), std::nullopt);
  EXPECT_TRUE(ends_with(cap.next(), "wireless: wlan0_bcn: '7' is not a number in 15..65535, skipped"));
  // Without a service the read is quiet.
  EXPECT_EQ(setting_int(nullptr, "wlan0_bcn", 15, 65535), std::nullopt);
  EXPECT_EQ(cap.next(), "");

  // The key has not been set yet: the width falls back to 20 without a log line.
  EXPECT_EQ(setting_channel_width("wireless", "wlan0_channelbw"), channel_width::w20);
  nvram_set("wlan0_channelbw", "80+80");
  EXPECT_EQ(setting_channel_width("wireless", "wlan0_channelbw"), channel_width::w80_80);
  EXPECT_EQ(cap.next(), "");
  nvram_set("wlan0_channelbw", "wide");
  // A bad word falls back to 20, not to the 80+80 stored before it.
  EXPECT_EQ(setting_channel_width("wireless", "wlan0_channelbw"), channel_width::w20);
  EXPECT_TRUE(ends_with(cap.next(), "wireless: wlan0_channelbw: 'wide' is not a channel width, skipped"));
}

TEST(Values, WordSetsAndControlCharacters) {
  EXPECT_TRUE(one_of("wdsap", {"ap", "wdsap", "apup"}));
  // Words are compared whole: "wds" is just the start of "wdsap".
  EXPECT_FALSE(one_of("wds", {"ap", "wdsap", "apup"}));
  EXPECT_FALSE(one_of("", {}));
  // The bytes 0xc3 and 0xa9 are one UTF-8 letter. Where char is signed they are negative, so a
  // bare "less than 0x20" test would take them for control characters.
  EXPECT_FALSE(has_control_char("two words\xc3\xa9"));
  for (const char *bad : {"a\tb", "a\nb", "a\rb", "a\x7f"}) EXPECT_TRUE(has_control_char(bad)) << bad;
  EXPECT_TRUE(has_control_char(std::string_view("a\0b", 3)));
}

// What each of the generators' kinds takes, one row per case.
struct kind_case {
  // Chooses the rule the text is checked against.
  value_kind kind;
  const char *text;
  bool ok;
};

TEST(Values, GeneratorKinds) {
  using K = value_kind;
  // Rows that differ in one point show where a kind's limit lies: a word has no blanks while a
  // secret may; a file is a bare name without a path; a domain list item may start with one dot
  // but not two. In the refused MAC list the second address has five pairs. "+5" is refused as a
  // decimal although parse_int takes it.
  const kind_case cases[] = {
      {K::word, "gw-1.lan", true},
      {K::word, "two words", false},
      {K::word, "a\tb", false},
      {K::word, "", false},
      {K::secret, "s3cret with blanks", true},
      {K::secret, "a\nb", false},
      {K::file, "splash.html", true},
      {K::file, "../etc/passwd", false},
      {K::file, "..", false},
      {K::url, "https://a.example/p?q=1", true},
      {K::url, "ftp://a.example", false},
      {K::url, "http://a b", false},
      {K::host, "10.0.0.1", true},
      {K::host, "radius.example", true},
      {K::host, "-x", false},
      {K::host_list, "a.example,10.0.0.0/8,10.1.1.1", true},
      {K::host_list, "a.example,,b", false},
      {K::domain_list, ".example.org,a.example", true},
      {K::domain_list, "..evil.example", false},
      {K::mac_list, "00:11:22:33:44:55,66:77:88:99:aa:bb", true},
      {K::mac_list, "00:11:22:33:44:55 00:11:22:33:44", false},
      {K::mac_list, "", false},
      {K::decimal, "250", true},
      {K::decimal, "1001", false},
      {K::decimal, "-1", false},
      {K::decimal, "+5", false},
      {K::ifname, "eth0", true},
      {K::ipv4, "1.2.3", false},
  };
  // The range 0..1000 decides the decimal rows: 250 passes and 1001 does not.
  for (const kind_case &c : cases)
    EXPECT_EQ(valid_value(c.kind, c.text, 0, 1000), c.ok) << value_kind_name(c.kind) << " '" << c.text << "'";
}

TEST(Values, GeneratorKindRefusalsAndSecrets) {
  LogCapture cap;
  // The two zeros are the number range, which does not hold back text kinds: "gw1" passes with the
  // same zeros below.
  EXPECT_FALSE(parse_field(value_kind::url, "gopher://x", 0, 0, {"portal", "home_url"}));
  EXPECT_TRUE(ends_with(cap.next(), "portal: home_url: 'gopher://x' is not a URL, skipped"));
  // A refused secret is named, never shown.
  EXPECT_FALSE(parse_field(value_kind::secret, "hunter2\n", 0, 0, {"portal", "radius_secret"}));
  std::string line = cap.next();
  // Searches the whole line, as the check of its ending would not notice the secret further
  // forward.
  EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
  EXPECT_TRUE(ends_with(line, "radius_secret: '(not shown)' is not a secret, skipped")) << line;
  std::optional<field_value> word = parse_field(value_kind::word, "gw1", 0, 0, {"portal", "gwid"});
  ASSERT_TRUE(word);
  // The result is a variant, and a word is held in it as std::string; std::get would throw if
  // another type were stored.
  EXPECT_EQ(std::get<std::string>(*word), "gw1");
}

TEST(Values, AccountIdentifiers) {
  // The longest identifier accepted; one more character, 64 in all, is refused below.
  const std::string longest(63, 'a');
  check_cases("account", [](const char *t) { return parse_account_id(t); },
              {{"op-1.loc_2", true}, {longest.c_str(), true}, {"", false}, {"a b", false}, {"a&b", false},
               {"a/b", false}, {"a\n", false}});
  EXPECT_FALSE(parse_account_id(longest + "a"));
  LogCapture cap;
  EXPECT_FALSE(parse_account_id("a&b", {"cron", "hotss_operatorid"}));
  EXPECT_TRUE(ends_with(cap.next(), "cron: hotss_operatorid: 'a&b' is not an account identifier, skipped"));
}

}  // namespace
