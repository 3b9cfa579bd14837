// A faulty or hostile peer: headers, names, drives, sizes and get requests that no copy of
// the program would send are refused, and nothing is written outside the drive's root.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "tests/support.h"

namespace {

using platform::sim::seconds;
using namespace std::string_literals;

// A copy whose drive A is <tmp>/root, so that anything written beside the root shows.
struct Served {
  explicit Served(core::Options options = test::classic_link())
      : root(base.file("root")),
        copy((std::filesystem::create_directory(root), world), modem.a(), root, options) {
    copy.start();
    world.run_for(0);
  }
  // Sends bytes as the peer and lets the copy answer; returns what it sent back.
  std::string exchange(const std::string& bytes) {
    peer.send(bytes);
    world.run_until_idle(seconds(1));
    return peer.receive_all();
  }
  std::set<std::string> beside_root() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(base.path())) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
  std::set<std::string> in_root() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  test::TempDir base;
  std::string root;
  platform::sim::World world;
  platform::sim::NullModem modem;
  platform::sim::SimLine& peer = modem.b();
  harness::SimCopy copy;
};

std::string header(char drive, const std::string& name11, const std::string& pattern11) {
  return std::string(1, drive) + name11 + "\x21\x50\x00\x00"s + pattern11;
}

std::string size_field(std::uint32_t size) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(size >> (8 * i)));
  return s;
}

// The served S up to the decision: returns the decision character (or what came instead).
std::string offer(Served& t, const std::string& head, std::uint32_t size) {
  EXPECT_EQ(t.exchange("R"), "I");
  std::string reply = t.exchange(head);
  if (reply != "N") return reply;
  return t.exchange(size_field(size));
}

TEST(HostilePeer, BadNamesAndDrivesAreRefusedWithX) {
  const std::string keep = "???????????";
  struct Case {
    const char* what;
    std::string head;
  };
  const Case cases[] = {
      {"dots and slashes", header(0, "../ETCPASSW", keep)},
      {"slash inside", header(0, "A/B     TXT", keep)},
      {"backslash", header(0, "A\\B     TXT", keep)},
      {"NUL bytes", header(0, std::string(11, '\0'), keep)},
      {"empty name", header(0, "        TXT", keep)},
      {"lone dot", header(0, ".          ", keep)},
      {"two dots", header(0, "..         ", keep)},
      {"control character", header(0, "NAME\x01   TXT", keep)},
      {"blank inside", header(0, "NA ME   TXT", keep)},
      {"wildcards", header(0, "????????TXT", keep)},
      {"high byte", header(0, "\xE9LITE   TXT", keep)},
      {"unmapped drive", header(9, "GOOD    TXT", keep)},
      {"drive far past Z", header(static_cast<char>(200), "GOOD    TXT", keep)},
      {"pattern brings a slash", header(0, "GOOD    TXT", "/../???????")},
      {"pattern brings a control", header(0, "GOOD    TXT", "\x1b??????????")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Served t;
    EXPECT_EQ(offer(t, c.head, 10), "X");
    EXPECT_NE(t.copy.console.screen.find_row("Invalid destination drive specification."), -1);
    EXPECT_EQ(t.beside_root(), std::set<std::string>{"root"});
    EXPECT_EQ(t.in_root(), std::set<std::string>{"QUORLINK.DAT"});
    EXPECT_TRUE(t.copy.running());
  }
}

TEST(HostilePeer, StarInTheHeaderEndsTheTransfer) {
  Served t;
  EXPECT_EQ(t.exchange("R"), "I");
  EXPECT_EQ(t.exchange("\0GOOD    T*T"s), "");
  EXPECT_EQ(t.in_root(), std::set<std::string>{"QUORLINK.DAT"});
  EXPECT_EQ(t.copy.console.screen.row(t.copy.console.screen.cursor_row()), "A=>");
}

TEST(HostilePeer, AValidOfferIsTakenAndLandsInsideTheRoot) {
  Served t;
  EXPECT_EQ(offer(t, header(0, "GOOD    TXT", "???????????"), 3), "O\x11");
  EXPECT_EQ(t.exchange("abc"), "C");
  EXPECT_EQ(t.exchange("D"), "");
  EXPECT_EQ(t.base.read("root/GOOD.TXT"), "abc");
}

TEST(HostilePeer, SizesUpToTheLargestAreAcceptedWhenThereIsRoom) {
  struct Case {
    std::uint32_t free, size;
    std::string decision;
  };
  // Free space held at the largest 32-bit value still takes the largest size there is.
  const Case cases[] = {
      {0xFFFFFFFFu, 0xFFFFFFFFu, "O\x11"},
      {0xFFFFFFFEu, 0xFFFFFFFFu, "F"},
      {1000, 1000, "O\x11"},
      {1000, 1001, "F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.free) + " free, " + std::to_string(c.size) + " offered");
    Served t;
    t.copy.drives.pin_space(1, c.free, 0xFFFFFFFFu);
    EXPECT_EQ(offer(t, header(0, "BIG     BIN", "???????????"), c.size), c.decision);
    if (c.decision == "F") {
      EXPECT_EQ(t.in_root(), std::set<std::string>{"QUORLINK.DAT"});
    }
  }
}

TEST(HostilePeer, AnExistingFileIsNeverReplacedWithoutConsent) {
  Served t;
  t.base.write("root/KEEP.TXT", "precious");
  t.base.set_time("root/KEEP.TXT", 2001, 1, 1, 0, 0, 0);
  EXPECT_EQ(offer(t, header(0, "KEEP    TXT", "???????????"), 5), "E");
  EXPECT_EQ(t.exchange("N"), "S");
  EXPECT_EQ(t.base.read("root/KEEP.TXT"), "precious");
  // Lower case from the peer names the same file.
  EXPECT_EQ(t.exchange("M"), "I");
  EXPECT_EQ(t.exchange(header(0, "keep    txt", "???????????")), "N");
  EXPECT_EQ(t.exchange(size_field(5)), "E");
  EXPECT_EQ(t.exchange("N"), "S");
  EXPECT_EQ(t.base.read("root/KEEP.TXT"), "precious");
}

TEST(HostilePeer, GetRequestsThatLeaveTheRootFindNothing) {
  const std::string pattern = "\x00???????????"s;
  const std::string requests[] = {
      "../../etc/pass",
      "..\\..\\..\\x    ",
      "/etc/passwd   ",
      "\\..\\*.*       ",
      "z:*.*         ",
      "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e",
      "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5\xf4\xf3\xf2",
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request);
    Served t;
    t.base.write("SECRET.TXT", "outside");  // beside the root
    EXPECT_EQ(t.exchange("P"), "@");
    EXPECT_EQ(t.exchange(request + pattern), "NZ");
    EXPECT_TRUE(t.copy.running());
  }
  Served t;
  t.base.write("root/INSIDE.TXT", "in");
  EXPECT_EQ(t.exchange("P"), "@");
  EXPECT_EQ(t.exchange("*.txt         " + pattern), "Y");
}

TEST(HostilePeer, DirectoryRequestsStayInsideTheRoot) {
  // The 64-byte listing request: letter, blank, argument, as a peer may send anything.
  const std::string requests[] = {
      "r ..\\..\\..\\*.*",  "r \\..\\..\\etc\\*.*", "r ../../etc/*",
      "r /etc/passwd",      "r s?b\\*.*",           "r sub*\\inner.txt",
      "r toolongname\\*.*", "r \x01\x02\x1b[2J",    "r " + std::string(62, 'x'),
      "r q:\\*.*",          "r \xff\xfe:*.*",
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request);
    Served t;
    t.base.write("SECRET.TXT", "outside");
    std::filesystem::create_directory(t.root + "/SUB");
    t.base.write("root/SUB/INNER.TXT", "inner");
    std::string padded = request;
    padded.resize(64, ' ');
    EXPECT_EQ(t.exchange("D"), "+");
    std::string reply = t.exchange(padded);
    // Either refused, or a listing of something inside the root: never the file beside it.
    if (reply != "*") {
      ASSERT_FALSE(reply.empty());
      EXPECT_EQ(reply[0], 'Y');
      for (int i = 0; i < 50 && reply.find('*', 93) == std::string::npos; ++i) {
        reply += t.exchange("+");
      }
      EXPECT_EQ(reply.find("SECRET"), std::string::npos);
    }
    EXPECT_TRUE(t.copy.running());
    EXPECT_EQ(t.beside_root(), (std::set<std::string>{"root", "SECRET.TXT"}));
  }
}

TEST(HostilePeer, ListingTextsFromTheLineAreShownAsCharacters) {
  Served t;
  t.copy.console.type("r\r");
  t.world.run_until_idle(seconds(1));
  EXPECT_EQ(t.peer.receive_all(), "D");
  t.peer.send("+");
  t.world.run_until_idle(seconds(1));
  EXPECT_EQ(t.peer.receive_all().size(), 64u);
  std::string path = "A:\\\x1bz\x1bY  EVIL";
  path.resize(70, '\0');
  std::string volume = "\x1bzLABEL\x07    $";
  volume.resize(21, ' ');
  t.peer.send("Y" + path + volume + "A");
  t.world.run_until_idle(seconds(1));
  t.peer.send("\x1bz\x1bY!!XX\x08\x08\x08\x10\0\0\0\0\0\0\0\0*"s);
  t.world.run_until_idle(seconds(1));
  const auto& screen = t.copy.console.screen;
  // Nothing cleared the screen or moved the cursor: the banner is still there.
  EXPECT_NE(screen.find_row("QUORLINK (Version 3.4)"), -1);
  EXPECT_NE(screen.find_row(" Remote Directory for A:\\?z?Y  EVIL"), -1);
  EXPECT_NE(screen.find_row(" Volume ID for drive A: is ?zLABEL?"), -1);
  EXPECT_NE(screen.find_row("?z?Y!!XX<DIR>"), -1) << screen.text();
}

TEST(HostilePeer, ChangeDirectoryRequestsStayInsideTheRoot) {
  const std::string requests[] = {
      "e ..",
      "e ..\\..\\..",
      "e \\..\\..",
      "e /tmp",
      "e sub\\inner.txt",
      "e s?b",
      "e " + std::string(67, 'y'),
      "e \x1b\x01",
      "e q:\\",
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request);
    Served t;
    std::filesystem::create_directory(t.root + "/SUB");
    t.base.write("root/SUB/INNER.TXT", "inner");
    std::string padded = request;
    padded.resize(70, ' ');
    EXPECT_EQ(t.exchange("E"), "!");
    std::string reply = t.exchange(padded);
    ASSERT_EQ(reply.size(), 1u);
    std::string path = t.exchange("P");
    ASSERT_EQ(path.size(), 70u);
    // Whatever was asked, the copy's directory is one inside its root.
    EXPECT_EQ(path.substr(0, 3), "A:\\");
    std::string cwd = t.copy.drives.current_directory(1);
    EXPECT_TRUE(cwd == "" || cwd == "SUB") << cwd;
    EXPECT_EQ(t.copy.drives.current_drive(), 0);
  }
}

// A copy kept serving takes a minute of noise, "X" among it, and still serves afterwards: a
// letter inside a stream is no request, so the noise asked for nothing.
TEST(HostilePeer, KeptServingCopySurvivesAMinuteOfNoise) {
  core::Options options = test::classic_link();
  options.keep_serving = true;
  Served t(options);
  t.base.write("SECRET.TXT", "outside");
  t.base.write("root/KNOWN.TXT", "known");
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> byte(0, 255);
  // About what a 9600 bit/s line carries in a minute: 10 bytes every 10 ms.
  for (int step = 0; step < 6000; ++step) {
    std::string noise;
    for (int i = 0; i < 10; ++i) noise.push_back(static_cast<char>(byte(random)));
    t.peer.send(noise);
    t.world.run_for(10'000);
    t.peer.receive_all();
  }
  // Whatever the noise started runs into its time-out.
  t.world.run_until_idle();
  t.peer.receive_all();
  ASSERT_TRUE(t.copy.running());
  EXPECT_EQ(t.copy.console.output.find("Remote session ended (X)."), std::string::npos);
  EXPECT_EQ(t.copy.console.output.find("Sending file(s)"), std::string::npos);
  EXPECT_EQ(t.copy.console.output.find("Receiving file(s)"), std::string::npos);
  EXPECT_EQ(t.beside_root(), (std::set<std::string>{"root", "SECRET.TXT"}));
  EXPECT_EQ(t.base.read("SECRET.TXT"), "outside");
  EXPECT_EQ(t.base.read("root/KNOWN.TXT"), "known");
  EXPECT_EQ(t.copy.console.screen.row(t.copy.console.screen.cursor_row()), "A=>");
  // A get request, after the quiet that comes before a copy's request, is served.
  t.world.run_for(seconds(1));
  EXPECT_EQ(t.exchange("P"), "@");
  EXPECT_EQ(t.exchange("known.txt     \x00???????????"s), "Y");
  EXPECT_EQ(t.exchange("I").substr(0, 12), "\x00KNOWN   TXT"s);
}

}  // namespace
