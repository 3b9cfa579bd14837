// Tests of the real printers: appending to a file, piping to a command, refusing bad
// destinations, and surviving a command that dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/posix/printers.h"

namespace platform::posix {
namespace {

namespace fs = std::filesystem;

class PrinterTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "printer_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void print(Printer& printer, const std::string& bytes) {
    for (char c : bytes) printer.print_char(static_cast<std::uint8_t>(c));
  }
  // Every byte value, many times over, so that the buffer fills more than once.
  static std::string all_bytes() {
    std::string bytes;
    for (int round = 0; round < 40; ++round) {
      for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    }
    return bytes;
  }

  fs::path dir_;
};

TEST_F(PrinterTest, FileIsAppendedToExactly) {
  const fs::path file = dir_ / "OUT.PRN";
  {
    std::ofstream old(file, std::ios::binary);
    old << "old\r\n";
  }
  const std::string bytes = std::string("\0\x1a\xff\r\n", 5) + all_bytes();
  std::string error;
  auto printer = open_printer(file.string(), error);
  ASSERT_NE(printer, nullptr) << error;
  print(*printer, bytes);
  printer->flush();
  EXPECT_EQ(read_file(file), "old\r\n" + bytes);
  print(*printer, "tail");
  printer.reset();  // the destructor writes what is still buffered
  EXPECT_EQ(read_file(file), "old\r\n" + bytes + "tail");
}

TEST_F(PrinterTest, FileIsCreatedOnlyWhenSomethingIsPrinted) {
  const fs::path file = dir_ / "NEW.PRN";
  std::string error;
  auto printer = open_printer(file.string(), error);
  ASSERT_NE(printer, nullptr) << error;
  printer->flush();
  EXPECT_FALSE(fs::exists(file));
  printer->print_char('A');
  printer->flush();
  EXPECT_EQ(read_file(file), "A");
}

TEST_F(PrinterTest, PipeFeedsTheCommand) {
  const fs::path file = dir_ / "piped";
  const std::string bytes = all_bytes();
  std::string error;
  auto printer = open_printer("|cat > '" + file.string() + "'", error);
  ASSERT_NE(printer, nullptr) << error;
  print(*printer, bytes);
  printer.reset();  // closing waits for the command
  EXPECT_EQ(read_file(file), bytes);
}

TEST_F(PrinterTest, DeadCommandDoesNotEndTheProgram) {
  // The printer must not rely on someone else ignoring SIGPIPE.
  const auto old_action = signal(SIGPIPE, SIG_DFL);
  std::string error;
  auto printer = open_printer("|exit 3", error);
  ASSERT_NE(printer, nullptr) << error;
  // More than a pipe holds, so writing must meet the closed pipe.
  for (int i = 0; i < 8; ++i) {
    print(*printer, all_bytes());
    printer->flush();
  }
  printer.reset();
  signal(SIGPIPE, old_action);
}

TEST_F(PrinterTest, UnusableDestinationsAreRefused) {
  const std::string cases[] = {
      "",
      "|",
      "|  ",
      (dir_ / "no_such_dir" / "OUT.PRN").string(),
      dir_.string(),
      dir_.string() + "/",
  };
  for (const auto& spec : cases) {
    std::string error;
    EXPECT_EQ(open_printer(spec, error), nullptr) << spec;
    EXPECT_FALSE(error.empty()) << spec;
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace platform::posix
