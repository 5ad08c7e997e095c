// The heartbeat login client's start: its configuration, the server it picks, its command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

using cmds = std::vector<std::vector<std::string>>;

// Closes every expected configuration below. The tests compare the whole file with a head plus
// this tail, so an extra, missing or reordered line fails them.
const char kTail[] =
    "localport 5050\nlogging syslog\ndebuglevel 2\nminheartbeatinterval 60\nmaxheartbeatinterval 420\n"
    "connectedprog hb_connect\ndisconnectedprog hb_disconnect\n";

// The client's runs once it has started: rc does not wait for it, and it notes its command line when
// it runs.
cmds client_runs(Sandbox &sb) {
  // The result of the wait is dropped on purpose: if the client never runs, the list comes back
  // empty and the caller's comparison reports it.
  wait_until([&] { return !sb.commands_of("bpalogin").empty(); }, 30);
  return sb.commands_of("bpalogin");
}

void heartbeat_wan(Sandbox &sb) {
  sb.add_standin("/usr/local/sbin/bpalogin");
  sb.nvram_set_all({{"wan_proto", "heartbeat"}, {"ppp_username", "joe"}, {"ppp_passwd", "s3cret"}});
  sb.nvram_set("ppp_demand", "1");  // no redial daemon in these cases
  sb.nvram_set("wan_gateway", "10.0.0.1");
}

TEST(Heartbeat, ServerAddressSetByTheUser) {
  Sandbox sb;
  heartbeat_wan(sb);
  sb.nvram_set("hb_server_ip", "10.0.0.9");
  ASSERT_EQ(sb.rc({"heartbeat_boot", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/bpalogin.conf"),
            std::string("username joe\npassword s3cret\nauthserver 10.0.0.9\n") + kTail);
  // The file holds the password in clear text, so only its owner may read it.
  EXPECT_EQ(sb.sh("stat -c %a /tmp/bpalogin.conf").out, "600\n");
  EXPECT_EQ(sb.nvram_get("hb_server_name"), "10.0.0.9");
  EXPECT_EQ(client_runs(sb), (cmds{{"bpalogin", "-c", "/tmp/bpalogin.conf"}}));
  EXPECT_TRUE(sb.logged("heartbeat: Connecting to HB server [10.0.0.9]"));
  // The password is in the file only: the logged command line does not carry it.
  for (const std::string &l : sb.syslog()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

TEST(Heartbeat, ServerOfTheLeaseDomainOrTheGateway) {
  {
    Sandbox sb;
    heartbeat_wan(sb);
    // The lease's domain equals the second entry of the list, so the label becomes the authserver,
    // that entry the authdomain, and both joined with a dot give hb_server_name.
    sb.nvram_set_all({{"hb_server_label", "login-server"}, {"hb_server_domains", "east.example.net west.example.net"},
                      {"wan_get_domain", "west.example.net"}});
    // An empty file is enough: its presence goes with the -t expected below, which the test
    // without it does not get.
    sb.write_file("/tmp/hb_connect_success", "");
    ASSERT_EQ(sb.rc({"heartbeat_boot", "start"}).status, 0);
    EXPECT_EQ(sb.read_file("/tmp/bpalogin.conf"),
              std::string("username joe\npassword s3cret\nauthserver login-server\n"
                          "authdomain west.example.net\n") + kTail);
    EXPECT_EQ(sb.nvram_get("hb_server_name"), "login-server.west.example.net");
    EXPECT_EQ(client_runs(sb), (cmds{{"bpalogin", "-c", "/tmp/bpalogin.conf", "-t"}}));
  }
  {
    // A new sandbox, so neither the marker file nor the server domains of the case above carry
    // over.
    Sandbox sb;
    heartbeat_wan(sb);
    sb.nvram_set("wan_get_domain", "elsewhere.example.org");
    // A server setting that would add a line is no server.
    sb.nvram_set("hb_server_ip", "10.0.0.9\nconnectedprog /tmp/evil");
    ASSERT_EQ(sb.rc({"heartbeat_redial", "start"}).status, 0);
    EXPECT_TRUE(sb.logged("heartbeat: Can't find HB server from domain! Use gateway."));
    EXPECT_EQ(sb.read_file("/tmp/bpalogin.conf"),
              std::string("username joe\npassword s3cret\nauthserver 10.0.0.1\n") + kTail);
    EXPECT_EQ(sb.nvram_get("hb_server_name"), "10.0.0.1");
  }
}

TEST(Heartbeat, OnlyForTheHeartbeatProtocol) {
  Sandbox sb;
  heartbeat_wan(sb);
  // Replaces the protocol set by the helper and leaves the credentials and gateway in place, so
  // the protocol alone decides.
  sb.nvram_set("wan_proto", "dhcp");
  ASSERT_EQ(sb.rc({"heartbeat_boot", "start"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/tmp/bpalogin.conf"));
  EXPECT_TRUE(sb.commands_of("bpalogin").empty());
}

TEST(Heartbeat, PersistentLoginStartsTheRedialDaemon) {
  Sandbox sb;
  heartbeat_wan(sb);
  // Undoes the helper's ppp_demand of 1, which keeps the redial daemon away in the other tests.
  sb.nvram_set_all({{"ppp_demand", "0"}, {"hb_server_ip", "10.0.0.9"}});
  ASSERT_EQ(sb.rc({"heartbeat_boot", "start"}).status, 0);
  EXPECT_EQ(sb.sh("pidof redial | wc -w").out, "1\n");
  ASSERT_EQ(sb.rc({"heartbeat_redial", "start"}).status, 0);
  // pidof prints all matching processes on one line, so a second daemon would make the word count
  // 2.
  EXPECT_EQ(sb.sh("pidof redial | wc -w").out, "1\n");
  sb.write_file("/tmp/ppp/link", "x");
  ASSERT_EQ(sb.rc({"heartbeat_boot", "stop"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/tmp/ppp/link"));
}

}  // namespace
