// kx520-exporter on a real wire: served over HTTP inside the test's namespace, scraped by a
// Prometheus server there, still serving a bridge's series after that bridge restarted, serving
// while clients hold connections open without finishing a request, and serving the bridges whose
// password sources work while another's hangs or fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

#include "common/file_io.h"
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

  void WritePrivate(const std::string& name, const std::string& text, mode_t mode = 0600) {
    std::ofstream(Path(name)) << text;
    ASSERT_EQ(chmod(Path(name).c_str(), mode), 0);
  }

  // Waits (20 s at most) until the exporter's log holds `text`.
  bool LogSays(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(20);
    while (ReadFile(Path("exporter.err")).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return true;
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

  // Starts the exporter in namespace A (with `more` options) and waits until it serves.
  pid_t StartExporter(const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {kExporter,
                                     "--inventory",
                                     Path("inventory.toml"),
                                     "-i",
                                     pair_->iface(NetnsPair::kA),
                                     "--web.listen-address",
                                     kExporterAddress,
                                     "--scrape-timeout",
                                     "1500"};
    argv.insert(argv.end(), more.begin(), more.end());
    const pid_t pid = pair_->Start(NetnsPair::kA, argv, Path("exporter.out"), Path("exporter.err"));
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
  // GET `url` from inside namespace A, waiting `limit` at most.
  Response Get(const std::string& url, seconds limit = seconds(10)) {
    std::string status;
    NetnsPair::Run(
        {"ip", "netns", "exec", pair_->netns(NetnsPair::kA), "curl", "-s", "-o", Path("body"), "-w",
         "%{http_code}", "--max-time", std::to_string(limit.count()), url},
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

TEST_F(ExporterSystemTest, ScrapesAreServedWhileClientsHoldConnectionsWithoutARequest) {
  StartSim();
  StartExporter();
  // More connections than the server once had threads, each with a request line and no more.
  constexpr int kIdle = 12;
  std::vector<UniqueFd> idle;
  ASSERT_TRUE(pair_->RunIn(NetnsPair::kA, [&] {
    for (int i = 0; i < kIdle; ++i) {
      UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(9520);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (socket.get() < 0 ||
          ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        return;
      }
      const std::string part = "GET /metrics HTTP/1.1\r\n";
      if (::send(socket.get(), part.data(), part.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(part.size())) {
        return;
      }
      idle.push_back(std::move(socket));
    }
  }));
  ASSERT_EQ(idle.size(), static_cast<std::size_t>(kIdle));
  for (int scrape = 0; scrape < 6; ++scrape) {
    SCOPED_TRACE(scrape);
    const Response r = Get(std::string("http://") + kExporterAddress + "/metrics", seconds(20));
    ASSERT_EQ(r.status, 200) << ReadFile(Path("exporter.err"));
    EXPECT_EQ(Value(r.body, "kx520_up{" + kRoofLabels + "}"), 1.0) << r.body;
  }
}

TEST_F(ExporterSystemTest, APasswordSourceThatHangsOrFailsStopsOnlyItsBridge) {
  // The cellar's command never answers; the attic's fails. Both are named relative to the
  // inventory, and run beside it.
  WritePrivate("hang.sh", "#!/bin/sh\nexec sleep 600\n", 0700);
  WritePrivate("fail.sh", "#!/bin/sh\nexit 3\n", 0700);
  WritePrivate("inventory.toml",
               "[bridge.roof]\nmac = \"02-4b-58-35-32-01\"\npassword_file = \"admin.pw\"\n\n"
               "[bridge.cellar]\nmac = \"02-4b-58-35-32-02\"\npassword_command = \"./hang.sh\"\n\n"
               "[bridge.attic]\nmac = \"02-4b-58-35-32-03\"\npassword_command = \"./fail.sh\"\n");
  StartSim();
  const pid_t exporter = StartExporter({"--password-timeout", "1500"});
  // It serves at once, the roof up and the cellar down while its command runs.
  const Response first = Get(std::string("http://") + kExporterAddress + "/metrics");
  ASSERT_EQ(first.status, 200) << ReadFile(Path("exporter.err"));
  EXPECT_EQ(Value(first.body, "kx520_up{" + kRoofLabels + "}"), 1.0) << first.body;
  EXPECT_EQ(Value(first.body, "kx520_up{" + kCellarLabels + "}"), 0.0) << first.body;

  EXPECT_TRUE(LogSays("[bridge.attic] in " + Path("inventory.toml") + " failed (exit status 3)"))
      << ReadFile(Path("exporter.err"));
  EXPECT_TRUE(LogSays("[bridge.cellar] in " + Path("inventory.toml") +
                      " printed no password within 1500 ms and was stopped"))
      << ReadFile(Path("exporter.err"));
  EXPECT_TRUE(LogSays("reports [bridge.cellar] down")) << ReadFile(Path("exporter.err"));
  const Response later = Get(std::string("http://") + kExporterAddress + "/metrics");
  ASSERT_EQ(later.status, 200);
  EXPECT_EQ(Value(later.body, "kx520_up{" + kRoofLabels + "}"), 1.0) << later.body;
  EXPECT_EQ(Value(later.body, "kx520_up{" + kCellarLabels + "}"), 0.0) << later.body;
  EXPECT_EQ(Value(later.body, "kx520_up{" + kAtticLabels + "}"), 0.0) << later.body;
  EXPECT_EQ(pair_->Stop(exporter), 0);
}

}  // namespace
}  // namespace kx
