// The operator's texts: a port that will not open says why in words that
// tell one cause from another, and only the cause the group can mend
// advises joining it.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/operator_texts.h"

namespace drvvzt {
namespace {

TEST(OperatorTexts, EachOpenCauseHasItsOwnTextAndOnlyPermissionAdvisesTheGroup) {
  const SerialOpenCause causes[] = {
      SerialOpenCause::kNoDevice, SerialOpenCause::kPermission, SerialOpenCause::kNotPermitted,
      SerialOpenCause::kBusy, SerialOpenCause::kLineSettings, SerialOpenCause::kOther};
  std::set<std::string> seen;
  for (SerialOpenCause cause : causes) {
    const std::string text(texts::PortOpenCause(cause));
    SCOPED_TRACE(text);
    EXPECT_FALSE(text.empty());
    seen.insert(text);
    EXPECT_EQ(text.find("dialout") != std::string::npos, cause == SerialOpenCause::kPermission);
  }
  EXPECT_EQ(seen.size(), std::size(causes));
  EXPECT_EQ(texts::PortNotOpened("/dev/ttyUSB0", SerialOpenCause::kBusy),
            "Порт /dev/ttyUSB0 не открыт: порт занят другой программой.");
}

TEST(OperatorTexts, EveryLinkLogLineHasText) {
  const LinkLogLine lines[] = {LinkLogLine::kConnecting, LinkLogLine::kConnected, LinkLogLine::kNetworkErrors,
                               LinkLogLine::kServerDisconnect, LinkLogLine::kDenied};
  std::set<std::string> seen;
  for (LinkLogLine line : lines) seen.insert(std::string(texts::LinkLogText(line)));
  EXPECT_EQ(seen.size(), std::size(lines));
  EXPECT_EQ(seen.count(""), 0u);
}

}  // namespace
}  // namespace drvvzt
