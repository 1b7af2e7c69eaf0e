// The port controls of the Win32 window on a COM port of the test line: a
// choice, a start that opens the port, a station packet acknowledged through
// the window loop's arrivals, and a stop that needs the code.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/operator_texts.h"
#include "station/serial_port.h"
#include "tests/shell/win32/window_fixture.h"
#include "tests/support/test_line.h"
#include "tools/lib/station_packet.h"

namespace drvvzt::testing {
namespace {

std::string PortName(const TestLine& line) {
  const std::string& path = line.DevicePath();  // \\.\COMn
  return path.substr(path.rfind('\\') + 1);
}

TEST_F(Win32WindowTest, ChooseStartAcknowledgeAndStopWithTheCode) {
  TestLine line;
  ASSERT_TRUE(line.ok());
  // The tests' system knows no serial port but those the [ComPorts] section maps.
  auto driver = Start("Attention=00:01:00", "[ComPorts]\n" + PortName(line) + "=" + line.DevicePath() + "\n");
  MainWindow& window = driver->Window();
  window.Show();
  ::SendMessageW(window.Control(MainWindow::kSettingsPageButton), BM_CLICK, 0, 0);

  // The operator picks the line's port from the list.
  window.ShowPortList({PortName(line)});
  ::SendMessageW(window.Control(MainWindow::kPortList), CB_SETCURSEL, 0, 0);
  ::SendMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(MainWindow::kPortList, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(window.Control(MainWindow::kPortList)));
  ::SendMessageW(window.Control(MainWindow::kStartStopButton), BM_CLICK, 0, 0);
  ASSERT_TRUE(SpinUntil([&] { return driver->Core().PortRunning(); }));
  EXPECT_EQ(driver->Core().ComPort(), PortName(line));
  EXPECT_EQ(window.ControlText(MainWindow::kStartStopButton), texts::kStop);
  EXPECT_FALSE(::IsWindowEnabled(window.Control(MainWindow::kPortList)));
  EXPECT_FALSE(::IsWindowEnabled(window.Control(MainWindow::kRescanButton)));

  // A packet from the station is acknowledged while only the window loop turns.
  StationPacketFields fields;
  fields.object_number = 1234;
  ASSERT_TRUE(line.Send(StationPacketText(fields)));
  std::string answer;
  EXPECT_TRUE(SpinUntil([&] {
    answer += line.Drain(0);
    return answer.find("OK\r\n") != std::string::npos;
  })) << answer;

  // A wrong code keeps the port running; the right one stops it.
  std::vector<std::string> messages;
  AnswerCodeDialog(*driver, "0", messages);
  ::SendMessageW(window.Control(MainWindow::kStartStopButton), BM_CLICK, 0, 0);
  EXPECT_TRUE(driver->Core().PortRunning());
  EXPECT_EQ(messages, std::vector<std::string>{texts::kWrongCodeForStop});
  messages.clear();
  AnswerCodeDialog(*driver, driver->Core().CloseCode(), messages);
  ::SendMessageW(window.Control(MainWindow::kStartStopButton), BM_CLICK, 0, 0);
  EXPECT_TRUE(SpinUntil([&] { return !driver->Core().PortRunning(); }));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(window.ControlText(MainWindow::kStartStopButton), texts::kStart);
  EXPECT_TRUE(::IsWindowEnabled(window.Control(MainWindow::kPortList)));
}

}  // namespace
}  // namespace drvvzt::testing
