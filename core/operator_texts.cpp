// The operator's texts that are made of parts; see operator_texts.h.
#include "core/operator_texts.h"

namespace drvvzt::texts {

// Each LinkLogLine kind maps to its fixed Russian line; a value outside the listed cases falls
// past the switch and yields an empty view.
std::string_view LinkLogText(LinkLogLine line) {
  switch (line) {
    case LinkLogLine::kConnecting: return "Соединение...";
    case LinkLogLine::kConnected: return "Соединение установлено.";
    case LinkLogLine::kNetworkErrors: return "Ошибки по сети - переподсоединение.";
    case LinkLogLine::kServerDisconnect: return "Сервер дал команду на рассоединение.";
    case LinkLogLine::kDenied: return "Доступ запрещен.";
  }
  return "";
}

// The returned views point at string literals, so they stay valid for the whole program; kNone
// reads as the port being open.
std::string_view PortOpenCause(SerialOpenCause cause) {
  switch (cause) {
    case SerialOpenCause::kNone: return "порт открыт";
    case SerialOpenCause::kNoDevice: return "нет такого устройства";
    case SerialOpenCause::kPermission: return "нет доступа: добавьте пользователя в группу dialout";
    case SerialOpenCause::kNotPermitted:
      return "доступ запрещён политикой устройств или модулем безопасности (например, DeviceAllow= службы)";
    case SerialOpenCause::kBusy: return "порт занят другой программой";
    case SerialOpenCause::kLineSettings: return "параметры линии не приняты";
    case SerialOpenCause::kOther: return "порт не открывается";
  }
  return "";
}

std::string PortOpened(const std::string& port) { return "Порт " + port + " открыт."; }

// Builds "Порт <port> не открыт: <cause>." from PortOpenCause; for "COM3" and kBusy the line reads
// "Порт COM3 не открыт: порт занят другой программой."
std::string PortNotOpened(const std::string& port, SerialOpenCause cause) {
  return "Порт " + port + " не открыт: " + std::string(PortOpenCause(cause)) + ".";
}

std::string PortLost(const std::string& port) { return "Связь с портом " + port + " потеряна."; }

std::string PortBack(const std::string& port) { return "Связь с портом " + port + " восстановлена."; }

// The pid follows the fixed prefix in decimal, as std::to_string writes it: 1234 gives "работает,
// процесс 1234".
std::string DriverRunning(long pid) { return "работает, процесс " + std::to_string(pid); }

}  // namespace drvvzt::texts
