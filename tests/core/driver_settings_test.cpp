// The [main] settings with their defaults and the values operators write.
#include "core/driver_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/datetime.h"
#include "tests/support/captured_reports.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

// A directory with no drvvzt.ini: every field read back holds its default, among them ComPort
// "COM255", FirstNumber 4, SendT8 on and Attention 0:10:00.
TEST(DriverSettings, MissingFileGivesDefaults) {
  testing::TempDir dir;
  const DriverSettings s = ReadDriverSettings(dir.File("drvvzt.ini"));
  EXPECT_EQ(s.ComPort, "COM255");
  EXPECT_EQ(s.FirstNumber, 4);
  EXPECT_EQ(s.PathForSoob, "");
  EXPECT_FALSE(s.NotSendToDiskT8);
  EXPECT_FALSE(s.Razdel);
  EXPECT_DOUBLE_EQ(s.Attention, DurationDays(0, 10, 0));
  EXPECT_FALSE(s.Log);
  EXPECT_FALSE(s.SendT7);
  EXPECT_TRUE(s.SendT8);
}

// Each case pairs one [main] line with what must hold after reading it. "SendT8=false" leaves
// SendT8 on while "0" turns it off; hex is taken with either "0x" or "$"; "abc", an empty
// Attention and 25:00:00 keep their defaults.
TEST(DriverSettings, ValuesAsWritten) {
  struct Case {
    const char* line;
    std::function<bool(const DriverSettings&)> holds;
  } cases[] = {
      {"SendT8=false", [](const DriverSettings& s) { return s.SendT8; }},
      {"SendT8=0", [](const DriverSettings& s) { return !s.SendT8; }},
      {"FirstNumber=0x10", [](const DriverSettings& s) { return s.FirstNumber == 16; }},
      {"FirstNumber=$10", [](const DriverSettings& s) { return s.FirstNumber == 16; }},
      {"FirstNumber=abc", [](const DriverSettings& s) { return s.FirstNumber == 4; }},
      {"Attention=00:00:30",
       [](const DriverSettings& s) { return s.Attention == DurationDays(0, 0, 30); }},
      {"Attention=", [](const DriverSettings& s) { return s.Attention == DurationDays(0, 10, 0); }},
      {"Attention=25:00:00",
       [](const DriverSettings& s) { return s.Attention == DurationDays(0, 10, 0); }},
      {"ComPort=com255", [](const DriverSettings& s) { return s.ComPort == "com255"; }},
      {"PathForSoob= /var/spool/drvvzt/ ",
       [](const DriverSettings& s) { return s.PathForSoob == "/var/spool/drvvzt/"; }},
      {"NotSendToDiskT8=1", [](const DriverSettings& s) { return s.NotSendToDiskT8; }},
      {"Log=2", [](const DriverSettings& s) { return s.Log; }},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // Each case gets a fresh directory holding that one key, written with CRLF endings. "com255"
    // must come back without a trailing carriage return, and surrounding blanks of PathForSoob are
    // trimmed.
    dir.Write("drvvzt.ini", std::string("[main]\r\n") + c.line + "\r\n");
    EXPECT_TRUE(c.holds(ReadDriverSettings(dir.File("drvvzt.ini")))) << c.line;
  }
}

// 70000 bytes of (i*31)%256 are followed by a header without "]", a key without "=", a line with
// no key, "[main]]" and 100000 "=". None of it may set SendT8, FirstNumber or ComPort.
TEST(DriverSettings, GarbageFileGivesDefaults) {
  testing::TempDir dir;
  std::string junk;
  for (int i = 0; i < 70000; ++i) junk += static_cast<char>((i * 31) % 256);
  dir.Write("drvvzt.ini", junk + "\n[main\nSendT8\n=0\n[main]]\n" + std::string(100000, '=') + "\n");
  const DriverSettings s = ReadDriverSettings(dir.File("drvvzt.ini"));
  EXPECT_TRUE(s.SendT8);
  EXPECT_EQ(s.FirstNumber, 4);
  EXPECT_EQ(s.ComPort, "COM255");
}

// Whether text is pattern with each "*" standing for any text (the system's
// own call and wording of a failure).
bool MatchesWithGaps(const std::string& text, const std::string& pattern) {
  // at is where the next piece may start in text, and from is where the next piece starts in
  // pattern.
  std::size_t at = 0;
  std::size_t from = 0;
  for (bool first = true;; first = false) {
    const std::size_t gap = pattern.find('*', from);
    const std::string piece = pattern.substr(from, gap == std::string::npos ? std::string::npos : gap - from);
    if (gap == std::string::npos) {
      // A pattern with no "*" must equal the text as a whole.
      if (first) return text == piece;
      // The last piece must end the text without overlapping what earlier pieces matched. For
      // "ab*cd" against "abXcd", at is 2, and 5 >= 2+2 with suffix "cd" gives true.
      return text.size() >= at + piece.size() && text.compare(text.size() - piece.size(), piece.size(), piece) == 0;
    }
    // The first piece is anchored at the start of the text; later pieces are searched for left to
    // right from at.
    const std::size_t found = first ? (text.compare(0, piece.size(), piece) == 0 ? 0 : std::string::npos)
                                    : text.find(piece, at);
    if (found == std::string::npos) return false;
    at = found + piece.size();
    from = gap + 1;
  }
}

// What start-up makes of a file that is there: [main] as written, or the
// defaults with the reason on standard error, never silently.
TEST(DriverSettings, StartUpReadingSaysWhatItCouldNotUse) {
  const std::string bom = "\xEF\xBB\xBF";
  // main is 32 bytes (8+14+10), which the 20 MB case counts in its 20000032.
  const std::string main = "[main]\r\nComPort=COM5\r\nSendT8=0\r\n";
  struct Case {
    const char* what;
    std::function<void(const testing::TempDir&)> make;
    const char* com_port;
    std::string line;  // the one line reported; "$" stands for the file's path, "*" for the system's words
  } cases[] = {
      {"saved by Notepad with a byte-order mark",
       [&](const testing::TempDir& d) { d.Write("drvvzt.ini", bom + main); }, "COM5", ""},
      {"a broken header before [main]",
       [&](const testing::TempDir& d) { d.Write("drvvzt.ini", "[ServerHost\r\nPort=1\r\n" + main); },
       "COM5", "$ line 1: \"[ServerHost\" is no section header (no closing \"]\"); the keys below it are ignored"},
      {"a directory in its place",
       [](const testing::TempDir& d) { std::filesystem::create_directory(d.File("drvvzt.ini")); },
       "COM255", "configuration file cannot be used: * $: *; every key has its default"},
      {"20 MB of a log appended",
       [&](const testing::TempDir& d) { d.Write("drvvzt.ini", main + std::string(20'000'000, 'L')); },
       "COM255",
       "configuration file cannot be used: $: 20000032 bytes, more than the limit of 1048576; "
       "every key has its default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    c.make(dir);
    testing::CapturedReports reports;
    const DriverSettings s = ReadDriverSettings(dir.File("drvvzt.ini"));
    EXPECT_EQ(s.ComPort, c.com_port);
    // main turns SendT8 off, so SendT8 is off exactly when ComPort was read as COM5. The defaults
    // give COM255 with SendT8 on.
    EXPECT_EQ(s.SendT8, s.ComPort == "COM255");
    const auto lines = reports.Take();
    if (c.line.empty()) {
      // The streamed front() is evaluated only when the expectation fails, that is when lines is
      // non-empty.
      EXPECT_TRUE(lines.empty()) << lines.front().text;
      continue;
    }
    std::string expected = c.line;
    // Each expected line with a report holds exactly one "$", which becomes the file's path before
    // the gaps are matched.
    expected.replace(expected.find('$'), 1, dir.File("drvvzt.ini"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(MatchesWithGaps(lines[0].text, expected)) << lines[0].text << "\n" << expected;
  }
}

}  // namespace
}  // namespace drvvzt
