// --capture and -v of kx520ctl and kx520-sim on a real wire, and the packet analyser's dissector
// (tools/wireshark/kx520.lua) over what they captured: a whole session (list, the login with its
// record reads, info, config, status, survey, upgrade, set) decodes with opcode names,
// addresses, the bridge's name and the connect request, and a frame with a bad checksum is
// flagged.
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "link/frame_capture.h"
#include "protocol/codec.h"
#include "protocol/product_identity.h"
#include "sim/factory_defaults.h"
#include "sim_ctl_fixture.h"

namespace kx {
namespace {

// The path comes from the source tree at compile time, and tshark is told to load that script on
// each run, so the dissector need not be installed.
const std::string kDissector = std::string(KX_SOURCE_DIR) + "/tools/wireshark/kx520.lua";
// The -v checks search the tool's output for this text, so it has to be a string that appears
// there only if the password itself is printed.
const std::string kPassword = "Pw-9f3k-unique";
// Must match the mac= text given to StartSim below: the test tells the two directions of traffic
// apart by it.
constexpr MacAddress kRoofAddress{0x02, 0x4b, 0x58, 0x35, 0x32, 0x01};
// Marks the crafted message, so that the last check can name the one frame the dissector may flag.
constexpr std::uint16_t kBadTxid = 4242;

using Frames = std::vector<std::vector<std::uint8_t>>;

// The frames of a capture file; empty (and a failure) when libpcap cannot read it.
Frames ReadCapture(const std::string& path) {
  Frames frames;
  char error[PCAP_ERRBUF_SIZE] = "";
  pcap_t* p = pcap_open_offline(path.c_str(), error);
  if (p == nullptr) {
    ADD_FAILURE() << path << ": " << error;
    return frames;
  }
  // Callers read addresses at fixed Ethernet offsets, which hold only for this link type.
  EXPECT_EQ(pcap_datalink(p), DLT_EN10MB);
  pcap_pkthdr* header = nullptr;
  const unsigned char* bytes = nullptr;
  // libpcap may reuse its buffer on the next call, so each frame is copied out. The length is
  // caplen, the bytes really stored, which can be fewer than the frame had on the wire.
  while (pcap_next_ex(p, &header, &bytes) == 1)
    frames.emplace_back(bytes, bytes + header->caplen);
  pcap_close(p);
  return frames;
}

// Gives the permission bits alone, without the file type. A file that cannot be read by stat gives
// 0, so a comparison with 0600 fails for a missing file too.
unsigned ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777u) : 0u;
}

class CaptureSystemTest : public SimCtlTest {
 protected:
  void SetUp() override {
    if (NetnsPair::Run({"tshark", "-v"}) != 0) {
      GTEST_SKIP() << "tshark is not installed (apt-get install tshark)";
    }
    ASSERT_NO_FATAL_FAILURE(SetUpWire("/tmp/kx520-capture-system-XXXXXX"));
    // A skip inside SetUpWire returns only from that function and is no fatal failure, so it has
    // to be asked for here.
    if (IsSkipped()) return;
    // The temporary stream is closed at the end of this statement, so the password is on disk
    // before a kx520ctl is started.
    std::ofstream(Path("pw")) << kPassword << "\n";
  }

  // Runs kx520ctl to its end with a capture into the scratch folder. The counter gives each run
  // its own tag, ctl1, ctl2 and so on.
  Result Ctl(const std::string& capture, std::vector<std::string> args) {
    const std::string tag = "ctl" + std::to_string(++runs_);
    // The common options go in front of the command: {"list"} becomes --password-file, its path,
    // --capture, its path, list.
    args.insert(args.begin(), {"--password-file", Path("pw"), "--capture", Path(capture)});
    return Finish(StartCtl(args, tag), tag, std::chrono::seconds(120));
  }

  // The dissector's verbose decoding of `file`, or its output for `more` options.
  std::string Tshark(const std::string& file, std::vector<std::string> more) {
    // With -n tshark resolves no names, so its output does not depend on the machine's name
    // tables.
    std::vector<std::string> argv = {"tshark", "-n", "-r", file, "-X", "lua_script:" + kDissector};
    argv.insert(argv.end(), more.begin(), more.end());
    std::string out;
    EXPECT_EQ(NetnsPair::Run(argv, &out), 0) << "tshark failed on " << file;
    return out;
  }

  int runs_ = 0;
};

TEST_F(CaptureSystemTest, AWholeSessionIsCapturedAndDecoded) {
  // Waits for the simulator's first line of output before any command is sent to the bridge.
  StartSim({"--bridge", "name=roof,mac=02:4b:58:35:32:01,restart-ms=300,password=" + kPassword,
            "--capture", Path("sim.pcap")},
           Path("sim.out"), [](const std::string& out) { return Contains(out, "\n"); });
  const std::vector<std::uint8_t> image =
      sim::BuildImage(40960, "9.9.9", "Dec 24 2007", "23:59:59", kBridgeVendor, kBridgeProduct);
  std::ofstream(Path("new.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));

  // The order matters: set comes last because it renames the bridge to garden, and the commands
  // before it look for roof.
  const std::vector<std::pair<std::string, std::vector<std::string>>> session = {
      {"list.pcap", {"list"}},
      {"info.pcap", {"info", "roof"}},
      {"config.pcap", {"config", "roof"}},
      {"status.pcap", {"-v", "status", "roof"}},
      {"survey.pcap", {"survey", "roof"}},
      {"upgrade.pcap", {"upgrade", "roof", Path("new.bin"), "--yes"}},
      {"set.pcap", {"set", "roof", "--name", "garden"}},
  };
  for (const auto& [file, args] : session) {
    const Result r = Ctl(file, args);
    ASSERT_EQ(r.exit, 0) << args.front() << ": " << r.err;
    EXPECT_EQ(ModeOf(Path(file)), 0600u) << file;
    if (args.front() == "-v") {
      // One decoded line per message on standard error, never the password.
      EXPECT_TRUE(Contains(r.err, "sent connect-request txid=")) << r.err;
      EXPECT_TRUE(Contains(r.err, " user=\"user\"")) << r.err;
      EXPECT_TRUE(Contains(r.err, "received connect-reply txid=")) << r.err;
      EXPECT_TRUE(Contains(r.err, "sent utility-request txid=")) << r.err;
      EXPECT_TRUE(Contains(r.err, "op=GetLinkStatus")) << r.err;
      EXPECT_TRUE(Contains(r.err, "received utility-reply txid=")) << r.err;
      EXPECT_TRUE(Contains(r.err, " status=0 ")) << r.err;
      EXPECT_FALSE(Contains(r.err, kPassword)) << r.err;
      EXPECT_FALSE(Contains(r.out, kPassword)) << r.out;
    }
  }

  // The simulator's capture holds both directions.
  const Frames heard = ReadCapture(Path("sim.pcap"));
  EXPECT_EQ(ModeOf(Path("sim.pcap")), 0600u);
  // An Ethernet frame starts with six bytes of destination and six of source, so the sender is at
  // offset 6 and a frame under 12 bytes has none to compare.
  const auto from = [&](const std::vector<std::uint8_t>& f) {
    return f.size() >= 12 && std::equal(kRoofAddress.begin(), kRoofAddress.end(), f.begin() + 6);
  };
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), from));
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [&](const auto& f) { return !from(f); }));

  // The whole session in one file, and one message whose checksum is wrong.
  {
    CaptureError error;
    auto merged = FrameCapture::Create(Path("session.pcap"), error);
    ASSERT_NE(merged, nullptr) << DescribeCaptureError(error);
    // ReadCapture keeps no timestamps, so the merged frames get made-up ones a second apart, the
    // first at 1700000001, which keeps them in session order.
    std::int64_t second = 1'700'000'000;
    for (const auto& [file, args] : session) {
      const Frames frames = ReadCapture(Path(file));
      EXPECT_FALSE(frames.empty()) << file;
      for (const auto& frame : frames)
        merged->Write(frame, ++second, 0);
    }
    std::array<std::uint8_t, 64> message{};
    const std::size_t n = EncodeMessage(message, ProtocolSettings{}, kBadTxid, CloseMessage{3});
    ASSERT_NE(n, 0u);
    // Flipping one bit after encoding leaves the length as it was, but the message no longer
    // agrees with its checksum.
    message[n - 1] ^= 0x01;
    // Room for the 14-byte Ethernet header and the largest message the buffer above can hold.
    std::array<std::uint8_t, 14 + 64> bad{};
    std::copy(kRoofAddress.begin(), kRoofAddress.end(), bad.begin());
    std::fill_n(bad.begin() + 6, 6, std::uint8_t{0x02});
    StoreBe16(bad.data() + 12, kEtherType);
    std::copy_n(message.begin(), n, bad.begin() + 14);
    // Only the header and the n encoded bytes are written; the unused zeros at the end of the
    // array stay out of the frame.
    merged->Write(Bytes(bad).first(14 + n), ++second, 0);
  }

  const std::string decoded = Tshark(Path("session.pcap"), {"-V"});
  // Each text has to occur somewhere in the decoded session; neither its place nor how often it
  // occurs is checked.
  for (const char* expected : {
           "KX520 management protocol",
           "Message type: Discovery request (0)",
           "Message type: Discovery answer (1)",
           "Bridge name: roof",
           "Sub-type: Connect request (1)",
           "User name: user",
           "Sub-type: Connect reply (2)",
           "Message type: Close (5)",
           "Message type: Utility request (20)",
           "Message type: Utility reply (21)",
           "Opcode: GetInfo (16)",
           "Opcode: ReadMemory (1)",
           "Opcode: WriteMemory (2)",
           "Opcode: Commit (48)",
           "Opcode: Restart (0)",
           "Opcode: ProgramImage (17)",
           "Opcode: GetLinkStatus (224)",
           "Opcode: SiteSurvey (225)",
           "Address: 0x0001f000",
           "Checksum: ",
           "[correct]",
       }) {
    EXPECT_TRUE(Contains(decoded, expected)) << "missing: " << expected;
  }
  // Only the crafted message is flagged.
  const std::string flagged = Tshark(
      Path("session.pcap"), {"-Y", "kx520.checksum.bad", "-T", "fields", "-e", "kx520.txid"});
  // The comparison is exact: a second flagged frame would add a line to "4242\n" and fail the
  // test, as would none at all.
  EXPECT_EQ(flagged, std::to_string(kBadTxid) + "\n");
}

TEST_F(CaptureSystemTest, ACaptureFileThatCannotBeCreatedStopsTheToolFirst) {
  // The folder does not exist and no simulator is started, so the error has to come from opening
  // the capture file.
  const Result r = Ctl("no/such/folder/x.pcap", {"list"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(Contains(r.err, "cannot be used: No such file or directory")) << r.err;
  EXPECT_TRUE(Contains(r.err, "name a file in a folder you can write to")) << r.err;
  // Empty standard output shows that the list command printed no result before the tool gave up.
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kx
