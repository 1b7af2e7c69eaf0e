// The [main] settings with their defaults and the values operators write.
#include "core/driver_settings.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/datetime.h"
#include "tests/support/captured_reports.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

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
    dir.Write("drvvzt.ini", std::string("[main]\r\n") + c.line + "\r\n");
    EXPECT_TRUE(c.holds(ReadDriverSettings(dir.File("drvvzt.ini")))) << c.line;
  }
}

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

// What start-up makes of a file that is there: [main] as written, or the
// defaults with the reason on standard error, never silently.
TEST(DriverSettings, StartUpReadingSaysWhatItCouldNotUse) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string main = "[main]\r\nComPort=COM5\r\nSendT8=0\r\n";
  struct Case {
    const char* what;
    std::function<void(const testing::TempDir&)> make;
    const char* com_port;
    std::string line;  // the one line reported; "$" stands for the file's path
  } cases[] = {
      {"saved by Notepad with a byte-order mark",
       [&](const testing::TempDir& d) { d.Write("drvvzt.ini", bom + main); }, "COM5", ""},
      {"a broken header before [main]",
       [&](const testing::TempDir& d) { d.Write("drvvzt.ini", "[ServerHost\r\nPort=1\r\n" + main); },
       "COM5", "$ line 1: \"[ServerHost\" is no section header (no closing \"]\"); the keys below it are ignored"},
      {"a directory in its place",
       [](const testing::TempDir& d) { std::filesystem::create_directory(d.File("drvvzt.ini")); },
       "COM255", "configuration file cannot be used: read $: Is a directory; every key has its default"},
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
    EXPECT_EQ(s.SendT8, s.ComPort == "COM255");
    const auto lines = reports.Take();
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front().text;
      continue;
    }
    std::string expected = c.line;
    expected.replace(expected.find('$'), 1, dir.File("drvvzt.ini"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, expected);
  }
}

// The system unit's account reading a file that root keeps to itself (0640,
// owned by root): a child gives up root to be that account. Without root to
// give up, a file of mode 000 stops the reader just as well.
TEST(DriverSettings, FileTheAccountMayNotReadIsAnError) {
  testing::TempDir dir;
  const std::string ini = dir.File("drvvzt.ini");
  dir.Write("drvvzt.ini", "[main]\nComPort=COM5\n");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(ini.c_str(), ::geteuid() == 0 ? 0640 : 0), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    constexpr gid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(3);
    }
    std::string result;
    {
      testing::CapturedReports reports;
      result = ReadDriverSettings(ini).ComPort;
      for (const auto& line : reports.Take()) result += "\n" + line.text;
    }
    const bool written = ::write(out[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    ::_exit(written ? 0 : 4);
  }
  ::close(out[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(result, "COM255\nconfiguration file cannot be used: open " + ini +
                        ": Permission denied; every key has its default");
}

}  // namespace
}  // namespace drvvzt
