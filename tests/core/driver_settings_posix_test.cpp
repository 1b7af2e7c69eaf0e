// drvvzt.ini as the system unit's account meets it: file permissions and an
// account of its own, which only POSIX has in this form.
#include "core/driver_settings.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/captured_reports.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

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
