// kx520-exporter on a real wire: served over HTTP inside the test's namespace, scraped by a
// Prometheus server there, and still serving a bridge's series after that bridge restarted.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sim_ctl_fixture.h"

namespace kx {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kExporter = std::string(KX_BIN_DIR) + "/kx520-exporter";
constexpr const char* kExporterAddress = "127.0.0.1:9520";
constexpr const char* kPrometheusAddress = "127.0.0.1:9090";

// The simulator's roof bridge reads 35% give or take 12; the cellar has its own password; the
// attic is in the inventory but nothing answers from its address.
const std::vector<std::string> kSimBridges = {
    "name=roof,mac=02:4b:58:35:32:01,signal=35",
    "name=cellar,mac=02:4b:58:35:32:02,password=Cellar-Pw-9",
};
const std::string kRoofLabels = R"(bridge="roof",mac="02-4b-58-35-32-01")";
const std::string kCellarLabels = R"(bridge="cellar",mac="02-4b-58-35-32-02")";
const std::string kAtticLabels = R"(bridge="attic",mac="02-4b-58-35-32-03")";

std::optional<double> Value(const std::string& exposition, const std::string& series) {
  const std::regex line("(^|\n)" +
                        std::regex_replace(series, std::regex(R"([{}()\[\].+*?^$|\\])"), R"(\$&)") +
                        " ([^\n]+)");
  std::smatch match;
  if (!std::regex_search(exposition, match, line)) return std::nullopt;
  return std::stod(match[2].str());
}

class ExporterSystemTest : public SimCtlTest {
 protected:
  void SetUp() override {
    if (access(kExporter.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "kx520-exporter must be built in " << KX_BIN_DIR;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpWire("/tmp/kx520-exporter-system-XXXXXX"));
    if (IsSkipped()) return;
    // The exporter and Prometheus talk over the namespace's loopback interface.
    ASSERT_EQ(NetnsPair::Run({"ip", "-n", pair_->netns(NetnsPair::kA), "link", "set", "lo", "up"}),
              0);
    WritePrivate("admin.pw", "admin\n");
    WritePrivate("cellar.pw", "Cellar-Pw-9\n");
    WritePrivate("inventory.toml",
                 "[bridge.roof]\nmac = \"02-4b-58-35-32-01\"\npassword_file = \"" +
                     Path("admin.pw") +
                     "\"\n\n[bridge.cellar]\nmac = \"02-4b-58-35-32-02\"\npassword_file = \"" +
                     Path("cellar.pw") +
                     "\"\n\n[bridge.attic]\nmac = \"02-4b-58-35-32-03\"\npassword_file = \"" +
                     Path("admin.pw") + "\"\n");
  }

  void WritePrivate(const std::string& name, const std::string& text) {
    std::ofstream(Path(name)) << text;
    ASSERT_EQ(chmod(Path(name).c_str(), 0600), 0);
  }

  pid_t StartSim() {
    std::vector<std::string> args;
    for (const std::string& b : kSimBridges) {
      args.push_back("--bridge");
      args.push_back(b);
    }
    return SimCtlTest::StartSim(args, Path("sim.out"), [](const std::string& out) {
      return std::count(out.begin(), out.end(), '\n') >= 2;
    });
  }

  // Starts the exporter in namespace A and waits until it serves.
  pid_t StartExporter() {
    const pid_t pid = pair_->Start(
        NetnsPair::kA,
        {kExporter, "--inventory", Path("inventory.toml"), "-i", pair_->iface(NetnsPair::kA),
         "--web.listen-address", kExporterAddress, "--scrape-timeout", "1500"},
        Path("exporter.out"), Path("exporter.err"));
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (ReadFile(Path("exporter.err")).find("serving") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    return pid;
  }

  struct Response {
    int status = 0;
    std::string body;
  };
  // GET `url` from inside namespace A.
  Response Get(const std::string& url) {
    std::string status;
    NetnsPair::Run({"ip", "netns", "exec", pair_->netns(NetnsPair::kA), "curl", "-s", "-o",
                    Path("body"), "-w", "%{http_code}", "--max-time", "10", url},
                   &status);
    return {status.empty() ? 0 : std::stoi(status), ReadFile(Path("body"))};
  }

  // The samples of a Prometheus instant query: (time, value) of each series.
  std::vector<std::pair<double, double>> Query(const std::string& query) {
    const Response r =
        Get(std::string("http://") + kPrometheusAddress + "/api/v1/query?query=" + query);
    std::vector<std::pair<double, double>> samples;
    const Json json = Json::parse(r.body, nullptr, false);
    if (json.is_discarded() || json.value("status", "") != "success") return samples;
    for (const Json& series : json["data"]["result"]) {
      samples.emplace_back(series["value"][0].get<double>(),
                           std::stod(series["value"][1].get<std::string>()));
    }
    return samples;
  }
};

TEST_F(ExporterSystemTest, ServesEveryBridgeAndOneByProbe) {
  StartSim();
  const pid_t exporter = StartExporter();
  const Response all = Get(std::string("http://") + kExporterAddress + "/metrics");
  ASSERT_EQ(all.status, 200) << ReadFile(Path("exporter.err"));
  EXPECT_EQ(Value(all.body, "kx520_up{" + kRoofLabels + "}"), 1.0) << all.body;
  EXPECT_EQ(Value(all.body, "kx520_up{" + kCellarLabels + "}"), 1.0) << all.body;
  // Nothing answers for the attic: down, after at most the scrape timeout.
  EXPECT_EQ(Value(all.body, "kx520_up{" + kAtticLabels + "}"), 0.0) << all.body;
  EXPECT_LE(Value(all.body, "kx520_scrape_duration_seconds").value_or(99), 1.6);
  const std::optional<double> signal = Value(all.body, "kx520_signal_ratio{" + kRoofLabels + "}");
  ASSERT_TRUE(signal) << all.body;
  EXPECT_GE(*signal, 0.23);
  EXPECT_LE(*signal, 0.47);
  EXPECT_EQ(all.body.find("Cellar-Pw-9"), std::string::npos);

  const Response one = Get(std::string("http://") + kExporterAddress + "/probe?target=cellar");
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(Value(one.body, "kx520_up{" + kCellarLabels + "}"), 1.0) << one.body;
  EXPECT_EQ(one.body.find("roof"), std::string::npos) << one.body;
  EXPECT_EQ(Get(std::string("http://") + kExporterAddress + "/probe?target=garage").status, 404);

  // Stopping releases every bridge's connection slot.
  EXPECT_EQ(pair_->Stop(exporter), 0);
  EXPECT_NE(ReadFile(Path("exporter.err")).find("released"), std::string::npos);
  EXPECT_EQ(ReadFile(Path("exporter.err")).find("Cellar-Pw-9"), std::string::npos);
}

TEST_F(ExporterSystemTest, PrometheusScrapesItAndTheSeriesGoesOnAfterARestart) {
  if (access("/usr/bin/prometheus", X_OK) != 0) {
    GTEST_SKIP() << "the Prometheus server is not installed (package prometheus)";
  }
  StartSim();
  StartExporter();
  // The server waits 1 s: the exporter ends the scrape before that, the silent attic down.
  std::ofstream(Path("prometheus.yml")) << "global:\n  scrape_interval: 1s\n  scrape_timeout: "
                                           "1s\nscrape_configs:\n  - job_name: kx520\n    "
                                           "static_configs:\n      - targets: ['"
                                        << kExporterAddress << "']\n";
  pair_->Start(NetnsPair::kA,
               {"/usr/bin/prometheus", "--config.file=" + Path("prometheus.yml"),
                "--storage.tsdb.path=" + Path("tsdb"),
                std::string("--web.listen-address=") + kPrometheusAddress},
               Path("prometheus.out"), Path("prometheus.err"));

  // Waits until the roof's signal has a sample taken after `after` (a Unix time).
  const auto signalAfter = [&](double after) -> std::optional<double> {
    const auto deadline = std::chrono::steady_clock::now() + seconds(40);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& [time, value] : Query("kx520_signal_ratio%7Bbridge%3D%22roof%22%7D")) {
        if (time > after) return value;
      }
      std::this_thread::sleep_for(milliseconds(250));
    }
    return std::nullopt;
  };
  const auto now = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const std::optional<double> before = signalAfter(0);
  ASSERT_TRUE(before) << ReadFile(Path("prometheus.err")).substr(0, 4000);
  EXPECT_GE(*before, 0.23);
  EXPECT_LE(*before, 0.47);

  // The bridge restarts (it forgets every connection); the exporter logs in again by itself.
  const Result restart = Finish(
      StartCtl({"--password-file", Path("admin.pw"), "restart", "02:4b:58:35:32:01"}, "restart"),
      "restart", seconds(60));
  ASSERT_EQ(restart.exit, 0) << restart.err;
  const double restarted = now();
  const std::optional<double> after = signalAfter(restarted + 2);
  ASSERT_TRUE(after) << ReadFile(Path("exporter.err"));
  EXPECT_GE(*after, 0.23);
  EXPECT_LE(*after, 0.47);
  const auto failures = Query("kx520_login_failures_total%7Bbridge%3D%22roof%22%7D");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].second, 0.0);
}

}  // namespace
}  // namespace kx
