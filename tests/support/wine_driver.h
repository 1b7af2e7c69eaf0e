// The Windows driver run under Wine by a Linux test (drvvzt-console.exe, the
// driver in a console; drvvzt.exe, the window program and the service): the
// Windows build that scripts/build-windows.sh leaves in
// $DRVVZT_WINDOWS_BUILD (its BUILD_DIR: the driver in drvvzt/shell/, the
// build's own Wine prefix, and wine-ports/, where that prefix's COM1..COM255
// lead), and a COM port of that prefix leading to a pseudo-terminal of the
// test's.
//
// No test framework in it: the benchmarks use it too. Not thread-safe; use
// from one thread.
#pragma once

#include <string>
#include <vector>

namespace drvvzt::testing {

// The Windows build's directory, when $DRVVZT_WINDOWS_BUILD names one
// holding drvvzt.exe; empty otherwise (the tests that need it skip).
std::string WindowsBuildDir();

// The Windows installer made from that build (scripts/package-windows.sh):
// $DRVVZT_WINDOWS_INSTALLER when set, else the newest
// installer/drvvzt-*-setup.exe of the build; empty when there is none (the
// tests that need it skip).
std::string WindowsInstallerPath();

// The path on this machine of the build's Wine prefix's C: drive.
std::string WineDriveC();

// The command line that runs drvvzt-console.exe with the given arguments in
// the build's own Wine prefix (through the build's "wine" script, which sets
// the prefix and execs Wine: the process is the Windows program's).
std::vector<std::string> WineDriverCommand(const std::vector<std::string>& arguments = {});

// The same for drvvzt.exe, the window program, which runs the service too.
std::vector<std::string> WineWindowCommand(const std::vector<std::string>& arguments = {});

// Runs a Windows program of the prefix (as "sc", "query") to its end; its
// exit status (-1 when it could not run), what it wrote going to output.
int RunInWine(const std::vector<std::string>& arguments, std::string& output);

// The Windows name of a path of this machine (Wine's Z: drive is its root).
std::string WindowsPath(const std::string& path);

// Starts the prefix's wineserver for a minute past its last program, so that
// each driver start does not boot Wine anew; false when it cannot run.
bool KeepWineServer();

// COMn of the build's prefix (n in 30..39, which the Windows build's own tests
// leave alone) leading to a device path of this machine, such as a pty slave,
// while this object lives. The number is claimed as com_port_relay claims it
// (PORTS_DIR/comn.claim, locked), so that parallel tests never share one.
// Not ok() when no number is free or the link cannot be made (standard error
// says which).
class WineComPort {
public:
  explicit WineComPort(const std::string& device);
  ~WineComPort();
  WineComPort(const WineComPort&) = delete;
  WineComPort& operator=(const WineComPort&) = delete;

  bool ok() const { return number_ > 0; }
  // "\\.\COMn": what the driver's [ComPorts] maps its port to.
  std::string DeviceName() const;
  // The device goes away: COMn leads nowhere until Plug.
  void Pull();
  // COMn leads to device (again); false when the link cannot be made.
  bool Plug(const std::string& device);

private:
  std::string LinkPath() const;

  int number_ = 0;
  int claim_ = -1;
};

}  // namespace drvvzt::testing
