// The frame tap: a capture file that libpcap reads back byte for byte, created private, and a
// tapped driver that shows the tap both directions.
#include "link/frame_capture.h"

#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frames.h"
#include "link/adapter.h"
#include "link/frame_tap.h"
#include "support/fake_packet_driver.h"

namespace kx {
namespace {

using testing_frames::Frame;
using testing_frames::RecordingHandler;

constexpr MacAddress kStation{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr MacAddress kBridgeMac{0x02, 0x4b, 0x58, 0x35, 0x32, 0x01};

// What libpcap made of one capture: frames[i] and times[i] belong to the same packet, a time being
// seconds and microseconds. linkType stays -1 when the file could not be opened.
struct ReadBack {
  int linkType = -1;
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::pair<long, long>> times;
};

// Reads through libpcap, so the checks do not rest on the writer's own idea of the format. A file
// that cannot be opened records a failure and gives an empty result, so a test that expects no
// frames still fails on a broken header. ADD_FAILURE serves here because the fatal ASSERT macros
// need a function returning void.
ReadBack ReadCapture(const std::string& path) {
  ReadBack r;
  char error[PCAP_ERRBUF_SIZE] = "";
  pcap_t* p = pcap_open_offline(path.c_str(), error);
  if (p == nullptr) {
    ADD_FAILURE() << error;
    return r;
  }
  r.linkType = pcap_datalink(p);
  pcap_pkthdr* header = nullptr;
  const unsigned char* bytes = nullptr;
  // pcap_next_ex gives 1 for a packet and a negative value both at the end and on an error, so a
  // damaged record shows up as missing frames. The bytes are copied because libpcap's buffer holds
  // them only until the next read.
  while (pcap_next_ex(p, &header, &bytes) == 1) {
    r.frames.emplace_back(bytes, bytes + header->caplen);
    r.times.emplace_back(header->ts.tv_sec, header->ts.tv_usec);
  }
  pcap_close(p);
  return r;
}

class FrameCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the real name over the X's, so it needs a writable string, and dir_ can only
    // be set afterwards.
    std::string pattern = ::testing::TempDir() + "kx520-capture-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(FrameCaptureTest, FramesReadBackWithTheirBytesTimesAndEthernetLinkType) {
  const std::string path = dir_ + "/a.pcap";
  const auto first = Frame(kBridgeMac, kStation, 0xAAAA, 60, 0x11);
  const auto second = Frame(kStation, kBridgeMac, 0xAAAA, 1514, 0x22);
  {
    // This scope destroys the writer before the second read, so the file is checked both while
    // open and after the writer has gone.
    CaptureError error;
    auto capture = FrameCapture::Create(path, error);
    ASSERT_NE(capture, nullptr) << DescribeCaptureError(error);
    capture->Write(first, 1'700'000'000, 250'000);
    capture->Write(second, 1'700'000'001, 999'999);
    // Flushed as written: readable while the writer is still open.
    EXPECT_EQ(ReadCapture(path).frames.size(), 2u);
  }
  const ReadBack r = ReadCapture(path);
  EXPECT_EQ(r.linkType, DLT_EN10MB);
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[0], first);
  EXPECT_EQ(r.frames[1], second);
  EXPECT_EQ(r.times[0], std::make_pair(1'700'000'000L, 250'000L));
  EXPECT_EQ(r.times[1], std::make_pair(1'700'000'001L, 999'999L));
}

TEST_F(FrameCaptureTest, TheFileIsPrivateEvenWhenItExistedOpenToAll) {
  const std::string path = dir_ + "/a.pcap";
  // With the process's mask at 0 no permission bits are stripped from outside, so the 0600
  // expected below has to come from Create. The mask is shared by the whole process and is put
  // back right after that call.
  const mode_t old = umask(0);
  {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("old contents", f);
    std::fclose(f);
    chmod(path.c_str(), 0666);
  }
  CaptureError error;
  auto capture = FrameCapture::Create(path, error);
  umask(old);
  ASSERT_NE(capture, nullptr) << DescribeCaptureError(error);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  capture.reset();
  EXPECT_TRUE(ReadCapture(path).frames.empty());  // emptied, and a valid capture
}

TEST_F(FrameCaptureTest, AFileThatCannotBeCreatedGivesTheReason) {
  CaptureError error;
  EXPECT_EQ(FrameCapture::Create(dir_ + "/no/such/folder.pcap", error), nullptr);
  EXPECT_EQ(error.reason, CaptureError::Reason::kSystem);
  EXPECT_EQ(error.number, ENOENT);
}

// Only a new file or a regular file of the user's own is emptied. A link planted at the name is
// not followed, a FIFO is not waited on (no reader would ever come), and none of them, nor a
// folder or another user's file, changes at all.
TEST_F(FrameCaptureTest, AnythingButARegularFileOfTheUsersOwnIsRefusedAndLeftAsItWas) {
  // The link points at an existing file of the user's own, so following it would succeed and show:
  // the text would be gone, or the mode would no longer be the 0644 set here.
  const std::string target = dir_ + "/target";
  std::ofstream(target) << "precious";
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(symlink(target.c_str(), (dir_ + "/link.pcap").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ + "/fifo.pcap").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_ + "/folder.pcap").c_str(), 0700), 0);
  using Reason = CaptureError::Reason;
  struct Row {
    const char* name;
    Reason reason;
    FileKind kind;
  };
  const Row rows[] = {
      {"/link.pcap", Reason::kSymlink, FileKind::kNone},
      {"/fifo.pcap", Reason::kNotRegular, FileKind::kPipe},
      {"/folder.pcap", Reason::kNotRegular, FileKind::kDirectory},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CaptureError error;
    ASSERT_EQ(FrameCapture::Create(dir_ + row.name, error), nullptr);
    EXPECT_EQ(error.reason, row.reason);
    EXPECT_EQ(error.kind, row.kind);
    EXPECT_NE(DescribeCaptureError(error).find("; name a new file"), std::string::npos);
  }
  std::stringstream kept;
  kept << std::ifstream(target).rdbuf();
  EXPECT_EQ(kept.str(), "precious");
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/link.pcap"));

  // Someone else's file, as root can be given one.
  if (geteuid() != 0) return;
  // Giving a file away takes root, so for other users the test ends above without this check. The
  // owner only has to differ from root's 0, and a size of 6, the length of "theirs", shows that
  // nothing was emptied.
  const std::string foreign = dir_ + "/foreign.pcap";
  std::ofstream(foreign) << "theirs";
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  CaptureError error;
  EXPECT_EQ(FrameCapture::Create(foreign, error), nullptr);
  EXPECT_EQ(error.reason, Reason::kNotOwner);
  EXPECT_EQ(std::filesystem::file_size(foreign), 6u);
}

TEST_F(FrameCaptureTest, ATappedDriverCapturesWhatIsSentAndWhatIsHandedOn) {
  VirtualClock clock;
  FakePacketDriver fake(clock);
  FakeAdapterEntry eth0;
  eth0.name = "eth0";
  fake.AddAdapter(eth0);
  const std::string path = dir_ + "/b.pcap";
  CaptureError error;
  auto capture = FrameCapture::Create(path, error);
  ASSERT_NE(capture, nullptr) << DescribeCaptureError(error);
  TappedDriver tapped(fake, *capture);
  Adapter adapter(tapped);
  adapter.EnumerateAdapters();
  ASSERT_TRUE(adapter.Open(0));

  const auto request = Frame(kBridgeMac, kStation, 0xAAAA, 60, 0x01);
  const auto reply = Frame(kStation, kBridgeMac, 0xAAAA, 80, 0x02);
  const auto otherType = Frame(kStation, kBridgeMac, 0x0800, 60, 0x03);  // the filter drops it
  adapter.SendFrame(request.data(), static_cast<std::int32_t>(request.size()));
  // The reply is due 5 ms into the 100 ms wait, while the frame of the other type arrives at once.
  // The wait must therefore get past the filtered frame before it reaches the reply.
  fake.ArriveAfter(Millis(5), reply);
  fake.Arrive(otherType);
  RecordingHandler handler;
  adapter.SetReceiveHandler(&handler);
  adapter.PumpReceive(100);
  adapter.CancelReceive();
  ASSERT_EQ(handler.frames.size(), 1u);  // the handler still gets its frame

  // The writer is still open here, so this read relies on each frame being flushed as written. Two
  // frames and not three: the tap must not record what the filter dropped.
  const ReadBack r = ReadCapture(path);
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[0], request);
  EXPECT_EQ(r.frames[1], reply);
}

}  // namespace
}  // namespace kx
