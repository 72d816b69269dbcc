// The exposition text of a scrape: Prometheus names and labels, values in base units, and only
// what a bridge that answered can say.
#include "exporter/metrics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kx {
namespace {

// Keeps only the sample lines, in the order they were written. Lines that start with '#' carry
// help and type text in the exposition format, so a change of wording there does not break the
// comparisons below.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// The whole list of samples is compared, so an extra line fails as surely as a missing one. The
// bridge that did not answer may appear only under kx520_up and the login failures; its signal,
// channel and counters must be absent, not zero.
TEST(MetricsTest, ABridgeThatAnsweredAndOneThatDidNot) {
  const std::vector<WatchTarget> targets = {
      {"roof", {0x02, 0x4b, 0x58, 0x35, 0x32, 0x01}, "secret-one"},
      {"cellar", {0x02, 0x4b, 0x58, 0x35, 0x32, 0x02}, "secret-two"},
  };
  BridgeSample roof;
  roof.target = 0;
  roof.up = true;
  roof.firmware = "2.1.3";
  roof.link.set_state(100);
  roof.link.set_signal(57);
  roof.link.set_channel(6);
  roof.link.set_ssid("caf\xe9");  // Latin-1, as the bridge sends it
  roof.link.set_bssid({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
  // The same 32 bits read as unsigned give 2^32 - 2 = 4294967294, which is the value expected
  // below.
  roof.link.set_rxCount(-2);  // a word past 2^31, shown negative by the window
  roof.link.set_txCount(1234);
  roof.loginFailures = 1;
  // up is left at its default, and the expected kx520_up 0 relies on that default being false.
  BridgeSample cellar;
  cellar.target = 1;
  cellar.loginFailures = 3;

  const std::string text = ExpositionText(MakeMetricFamilies(targets, {roof, cellar}, 0.25));
  const std::string r = R"(bridge="roof",mac="02-4b-58-35-32-01")";
  const std::string c = R"(bridge="cellar",mac="02-4b-58-35-32-02")";
  const std::vector<std::string> expected = {
      "kx520_up{" + r + "} 1",
      "kx520_up{" + c + "} 0",
      "kx520_link_up{" + r + "} 1",
      "kx520_signal_ratio{" + r + "} 0.57",
      "kx520_channel{" + r + "} 6",
      "kx520_received_total{" + r + "} 4294967294",
      "kx520_transmitted_total{" + r + "} 1234",
      "kx520_info{" + r +
          R"(,firmware="2.1.3",model="KX520 Wireless Ethernet Bridge",ssid="café",ap_mac="00-11-22-33-44-55"} 1)",
      "kx520_login_failures_total{" + r + "} 1",
      "kx520_login_failures_total{" + c + "} 3",
      "kx520_scrape_duration_seconds 0.25",
  };
  EXPECT_EQ(Lines(text), expected) << text;
  // Both passwords contain "secret", so one search covers both targets, and it runs over the full
  // text, including the lines that Lines() drops.
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

// The bytes c3 a9 are already UTF-8 for é. Converting them from Latin-1, as is done for the SSID,
// would turn them into the four bytes c3 83 c2 a9.
TEST(MetricsTest, AnInventoryNameIsUtf8AlreadyAndKeptAsItIs) {
  const std::vector<WatchTarget> targets = {{"caf\xc3\xa9-roof", {0x02, 0, 0, 0, 0, 1}, "pw"}};
  BridgeSample sample;
  const std::string text = ExpositionText(MakeMetricFamilies(targets, {sample}, 0.1));
  EXPECT_NE(text.find("kx520_up{bridge=\"caf\xc3\xa9-roof\",mac=\"02-00-00-00-00-01\"} 0"),
            std::string::npos)
      << text;
}

TEST(MetricsTest, LinkedWithoutASignalReadingOrScanning) {
  const std::vector<WatchTarget> targets = {{"roof", {0x02, 0, 0, 0, 0, 1}, "pw"}};
  // State 101 counts as linked but gives no signal ratio, although a signal of 40 is set; state 0
  // is not linked at all.
  for (const std::uint8_t state : {std::uint8_t{101}, std::uint8_t{0}}) {
    SCOPED_TRACE(int{state});
    BridgeSample sample;
    sample.up = true;
    sample.link.set_state(state);
    sample.link.set_signal(40);
    sample.link.set_ssid("net");
    const std::string text = ExpositionText(MakeMetricFamilies(targets, {sample}, 0.1));
    // The brace limits the search to samples, since a help or type line may name the metric
    // without labels.
    EXPECT_EQ(text.find("kx520_signal_ratio{"), std::string::npos) << text;
    const bool linked = state == 101;
    EXPECT_NE(text.find(linked ? "kx520_link_up{bridge=\"roof\",mac=\"02-00-00-00-00-01\"} 1"
                               : "kx520_link_up{bridge=\"roof\",mac=\"02-00-00-00-00-01\"} 0"),
              std::string::npos)
        << text;
    // Without a link the ssid label stays but is empty, even though the sample still holds "net".
    EXPECT_NE(text.find(linked ? "ssid=\"net\"" : "ssid=\"\""), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// Every metric the shipped alerting rules and dashboard ask for is one the exporter serves.
TEST(MetricsTest, TheShippedRulesAndDashboardNameOnlyServedMetrics) {
  BridgeSample sample;
  sample.up = true;
  // State 100 is the one for which the first test gets a signal ratio, so that family can be among
  // the served names.
  sample.link.set_state(100);
  const std::vector<WatchTarget> targets = {{"roof", {0x02, 0, 0, 0, 0, 1}, "pw"}};
  std::set<std::string> served;
  for (const prometheus::MetricFamily& family : MakeMetricFamilies(targets, {sample}, 0.1))
    served.insert(family.name);
  for (const char* file :
       {"/contrib/prometheus/kx520-alerts.yml", "/contrib/grafana/kx520-dashboard.json"}) {
    SCOPED_TRACE(file);
    std::ifstream in(std::string(KX_SOURCE_DIR) + file);
    ASSERT_TRUE(in);
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    // Matches run over lower-case letters and underscores only, so a metric name with a later
    // digit would be cut short. A hyphen after the prefix, as in the file names, does not match.
    const std::regex name(R"(kx520_[a-z_]+)");
    int found = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), name);
         it != std::sregex_iterator(); ++it) {
      ++found;
      EXPECT_TRUE(served.count(it->str())) << it->str();
    }
    // Without this check a file that names no metric would pass, because the loop above would have
    // tested nothing.
    EXPECT_GT(found, 0);
  }
}

}  // namespace
}  // namespace kx
