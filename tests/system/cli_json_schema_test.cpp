// kx520ctl's --json output against the JSON Schemas it ships (docs/schemas): every command run
// against kx520-sim on a real wire, a few failures too, and each line it printed validated with
// Debian's python3-jsonschema.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/exit_code.h"
#include "protocol/product_identity.h"
#include "sim/factory_defaults.h"
#include "sim_ctl_fixture.h"

namespace kx {
namespace {

// Debian's Python, which python3-jsonschema serves.
constexpr const char* kPython = "/usr/bin/python3";

// Validates each non-empty line of each output file against its schema (the schemas refer to one
// another by their $id, so all of them are registered first). Prints one line per violation.
constexpr const char* kValidator = R"(
import json, pathlib, sys
import jsonschema
schemas = {}
for path in pathlib.Path(sys.argv[1]).glob("*.schema.json"):
    schema = json.loads(path.read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    schemas[path.name] = schema
def validator(name):
    schema = schemas[name]
    try:
        from referencing import Registry, Resource
        registry = Registry().with_resources(
            (s["$id"], Resource.from_contents(s)) for s in schemas.values())
        return jsonschema.Draft202012Validator(schema, registry=registry)
    except ImportError:
        store = {s["$id"]: s for s in schemas.values()}
        resolver = jsonschema.RefResolver.from_schema(schema, store=store)
        return jsonschema.Draft202012Validator(schema, resolver=resolver)
bad = 0
for pair in sys.argv[2:]:
    name, output = pair.split("=", 1)
    lines = [l for l in pathlib.Path(output).read_text().splitlines() if l.strip()]
    if not lines:
        print(output, "printed nothing"); bad += 1
    for line in lines:
        for error in validator(name).iter_errors(json.loads(line)):
            print(output, name, error.message, line); bad += 1
sys.exit(1 if bad else 0)
)";

// Collects the --json output of many kx520ctl runs and validates all of it at the end in a single
// Python process. SetUp checks that Python can import jsonschema, prepares the wire and writes the
// validator script to the test's folder. Each call of Run starts the tool, checks its exit code
// and adds a pair of schema name and output file to checks_. The test hands these pairs to the
// script, whose exit code decides the result. The runs share the simulated bridges, so their order
// matters: renames, restores and upgrades carry over to the runs that follow.
class CliJsonSchemaTest : public SimCtlTest {
 protected:
  void SetUp() override {
    // Checked before the wire is built, so a machine without the module skips at once.
    if (NetnsPair::Run({kPython, "-c", "import jsonschema"}) != 0) {
      // On CI a missing module is a failure, because a skip there would hide that no schema was
      // checked. FAIL returns from SetUp, so the skip below is not reached.
      if (std::getenv("CI") != nullptr) FAIL() << "python3-jsonschema is missing on CI";
      GTEST_SKIP() << kPython << " cannot import jsonschema: install Debian's python3-jsonschema";
    }
    ASSERT_NO_FATAL_FAILURE(SetUpWire("/tmp/kx520ctl-schema-XXXXXX"));
    // A skip inside SetUpWire does not leave SetUp by itself.
    if (IsSkipped()) return;
    std::ofstream(Path("admin.pw")) << "admin\n";
    // Keygen and the --wep runs derive from this passphrase file instead of a passphrase on the
    // command line.
    std::ofstream(Path("phrase")) << "a passphrase\n";
    std::ofstream(Path("validate.py")) << kValidator;
  }

  // Runs kx520ctl --json with `args`; checks its exit code and keeps its output to validate
  // against `schema`.
  Result Run(const std::string& schema, std::vector<std::string> args, int exit = 0) {
    // The tag names this run's output file, so no later run overwrites what is still to be
    // validated.
    const std::string tag = "run" + std::to_string(++runs_);
    // These options stand in front of the subcommand and apply to every run, also to those
    // expected to fail.
    args.insert(args.begin(), {"--json", "--password-file=" + Path("admin.pw")});
    const Result r = Finish(StartCtl(args, tag), tag, std::chrono::seconds(90));
    // A wrong exit code is noted but does not stop the test, so the later runs and the validation
    // still take place.
    EXPECT_EQ(r.exit, exit) << tag << ": " << r.err;
    // The script splits at the first equals sign, so a schema name must not contain one. The first
    // run gives list.schema.json= followed by the path of run1.out.
    checks_.push_back(schema + "=" + Path(tag + ".out"));
    return r;
  }

  // Counts the runs, so that tags and output files are unique within the test.
  int runs_ = 0;
  // One schema=file entry for each run, passed to the validator unchanged.
  std::vector<std::string> checks_;
};

TEST_F(CliJsonSchemaTest, EveryCommandsOutputAndErrorsMatchTheSchemas) {
  // Short restarts: the writes, restarts and upgrades wait for the bridges to come back.
  StartSim({"--bridge", "name=roof,mac=02:4b:58:35:32:01,restart-ms=300", "--bridge",
            "name=cellar,mac=02:4b:58:35:32:02,restart-ms=300"},
           Path("sim.out"),
           [](const std::string& out) { return std::count(out.begin(), out.end(), '\n') >= 2; });
  // Carries a version the single and the fleet upgrades below can install.
  const std::vector<std::uint8_t> image =
      sim::BuildImage(40960, "9.9.9", "Dec 24 2007", "23:59:59", kBridgeVendor, kBridgeProduct);
  std::ofstream(Path("new.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));

  Run("list.schema.json", {"list"});
  Run("info.schema.json", {"info", "roof"});
  const Result config = Run("config.schema.json", {"config", "roof"});
  // Saved as the input of set --from below, which shows that config's output can be read back.
  std::ofstream(Path("roof.json")) << config.out;
  Run("status.schema.json", {"status", "roof"});
  // With a count of 2 the watch ends by itself; the validator checks each line it printed.
  Run("status.schema.json", {"status", "roof", "--watch", "--count", "2", "--interval", "50"});
  Run("survey.schema.json", {"survey", "roof"});
  Run("keygen.schema.json", {"keygen", "--bits", "64", "--passphrase-file", Path("phrase")});
  // A dry run: the bridge must keep the name roof, since the next commands still address it so.
  Run("changes.schema.json", {"set", "roof", "--name", "attic", "--wep", "64", "--passphrase-file",
                              Path("phrase"), "--dry-run"});
  // What config printed is what the bridge holds: nothing changes.
  const Result same = Run("changes.schema.json", {"set", "roof", "--from", Path("roof.json")});
  EXPECT_EQ(nlohmann::json::parse(same.out)["changes"].size(), 0U) << same.out;
  // Taken before the rename, so that the diff below has a name to report and the restore can bring
  // roof back.
  Run("backup.schema.json", {"backup", "roof", Path("roof.kxb")});
  // From here until the restore the bridge is addressed as attic.
  Run("changes.schema.json", {"set", "roof", "--name", "attic"});
  // Finding differences is the expected result here and has an exit code of its own.
  Run("diff.schema.json", {"diff", "attic", Path("roof.kxb")}, kDiffDiffers);
  // Brings back the name roof, which the restart and upgrade below use.
  Run("changes.schema.json", {"restore", "attic", Path("roof.kxb"), "--yes"});
  Run("restart.schema.json", {"restart", "roof"});
  Run("upgrade.schema.json", {"upgrade", "roof", Path("new.bin"), "--yes"});
  // With more than one bridge the output follows the fleet schema, whatever the command. The
  // bridges are named by MAC address, which no rename in this test affects.
  Run("fleet.schema.json", {"info", "02-4b-58-35-32-01", "02-4b-58-35-32-02"});
  // No simulated bridge has the address ending in 09, so one part of the output is a result and
  // the other an error.
  Run("fleet.schema.json", {"status", "02-4b-58-35-32-01", "02-4b-58-35-32-09"},
      ToInt(ExitCode::kSomeFailed));
  Run("fleet.schema.json", {"set", "02-4b-58-35-32-01", "02-4b-58-35-32-02", "--wep", "64",
                            "--passphrase-file", Path("phrase"), "--yes"});
  Run("fleet.schema.json",
      {"set", "02-4b-58-35-32-01", "02-4b-58-35-32-09", "--ssid", "Plant", "--yes"},
      ToInt(ExitCode::kSomeFailed));
  Run("fleet.schema.json",
      {"diff", "--against", Path("roof.kxb"), "02-4b-58-35-32-01", "02-4b-58-35-32-02"},
      kDiffDiffers);
  Run("fleet.schema.json", {"restart", "02-4b-58-35-32-01", "02-4b-58-35-32-02"});
  // Here the image has its own option, since the plain arguments are the bridges.
  Run("fleet.schema.json", {"upgrade", "02-4b-58-35-32-01", "02-4b-58-35-32-02", "--image",
                            Path("new.bin"), "--dry-run"});
  Run("fleet.schema.json",
      {"upgrade", "02-4b-58-35-32-01", "02-4b-58-35-32-09", "--image", Path("new.bin"), "--yes"},
      ToInt(ExitCode::kSomeFailed));

  // Failures: the error object, from the option parser too.
  const Result missing =
      Run("error.schema.json", {"--wait", "200", "info", "nosuch"}, ToInt(ExitCode::kNoSuchBridge));
  const nlohmann::json error = nlohmann::json::parse(missing.out)["error"];
  EXPECT_EQ(error["kind"], "no_such_bridge");
  // The JSON message and the line on standard error carry the same text; only the newline is
  // added.
  EXPECT_EQ(error["message"].get<std::string>() + "\n", missing.err);
  const Result usage = Run("error.schema.json", {"set", "roof", "--no-such-option"}, 1);
  EXPECT_EQ(nlohmann::json::parse(usage.out)["error"]["kind"], "usage");
  // A key that is not a setting: the file must be refused, and the error has to name the key.
  std::ofstream(Path("extra.json")) << R"({"name": "roof", "colour": "red"})";
  const Result unknown = Run("error.schema.json", {"set", "roof", "--from", Path("extra.json")}, 1);
  EXPECT_NE(unknown.err.find("colour"), std::string::npos) << unknown.err;

  std::string report;
  // The script expects the schema folder as its first argument and the schema=file pairs after it.
  std::vector<std::string> argv = {kPython, Path("validate.py"),
                                   std::string(KX_SOURCE_DIR) + "/docs/schemas"};
  argv.insert(argv.end(), checks_.begin(), checks_.end());
  // The script returns 0 only if no line broke its schema and no output file was empty; what it
  // printed about violations becomes the failure message.
  EXPECT_EQ(NetnsPair::Run(argv, &report), 0) << report;
}

}  // namespace
}  // namespace kx
