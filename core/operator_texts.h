// Every text the operator reads, in one place: the window's captions, the
// message boxes, the close-code dialog, the lines of the server-link log and
// the causes of a port that will not open. Russian, UTF-8; the views (the Qt
// window, the Win32 window, the run without a display) and the driver take
// them from here, and the layers below name what happened by a kind, never by
// a text of their own.
//
// Plain values and pure functions: thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/serial_device.h"
#include "server/link_reports.h"

namespace drvvzt::texts {

// The window and the task bar.
inline constexpr char kDriverTitle[] = "Драйвер VZT";
inline constexpr char kProductTitle[] = "АДВСМ";  // the suite's title in the title band
inline constexpr char kStatusPage[] = "Состояние";
inline constexpr char kSettingsPage[] = "Настройки";
inline constexpr char kStationCaption[] = "Контроль связи со станцией";
inline constexpr char kServerCaption[] = "Связь с сервером сообщений";
inline constexpr char kStartTimeCaption[] = "Дата и время запуска";
inline constexpr char kCloseCodeCaption[] = "Пароль для закрытия";
inline constexpr char kPortGroup[] = "Com порт";
inline constexpr char kRescan[] = "Сканировать заново";
inline constexpr char kStop[] = "Остановить";  // the start/stop button while the port runs
inline constexpr char kStart[] = "Запустить";  // ... while it is stopped
inline constexpr char kMinimise[] = "Свернуть";
inline constexpr char kClose[] = "Закрыть";
inline constexpr char kRestore[] = "Восстановить";
inline constexpr char kNoDevice[] = "нет устройства";  // a port list entry that maps to nothing

// The close-code dialog and the message box.
inline constexpr char kCloseCodeTitle[] = "Закрытый доступ";
inline constexpr char kCloseCodePrompt[] = "Введите пароль для доступа";
inline constexpr char kOk[] = "ОК";
inline constexpr char kCancel[] = "Отмена";
inline constexpr char kMessageBoxTitle[] = "advsm";

// Messages.
inline constexpr char kPortBusyAtStartUp[] = "Порт уже занят. Смените его.";
inline constexpr char kPortBusy[] = "Порт уже занят!";
inline constexpr char kWrongCodeForStop[] = "Неправильный пароль. В доступе отказано";
inline constexpr char kWrongCodeForClose[] = "Не правильный пароль.";
inline constexpr char kAlreadyRunning[] = "Драйвер уже запущен в этой папке.";

// A window that views a driver running elsewhere (another process, a service):
// its title, and the driver's state where the driver's own window shows the
// close code.
inline constexpr char kViewerTitle[] = "Драйвер VZT (просмотр)";
inline constexpr char kDriverStateCaption[] = "Состояние драйвера";
std::string DriverRunning(long pid);
inline constexpr char kDriverNotResponding[] = "не отвечает";
inline constexpr char kDriverNotRunning[] = "не запущен";
inline constexpr char kDriverFilesUnreadable[] = "нет доступа к файлам драйвера";
// The same, as the line under the viewer's title in the tray's tooltip.
inline constexpr char kDriverNotRespondingHint[] = "Драйвер не отвечает.";
inline constexpr char kDriverNotRunningHint[] = "Драйвер в этой папке не запущен.";
inline constexpr char kDriverFilesUnreadableHint[] = "Нет доступа к файлам драйвера.";

// Lines of the server-link log (after the date and time).
std::string_view LinkLogText(LinkLogLine line);
inline constexpr char kSpoolFileSetAside[] = "Испорченный файл очереди отложен: ";  // the file's path follows
std::string PortOpened(const std::string& port);
std::string PortNotOpened(const std::string& port, SerialOpenCause cause);
std::string PortLost(const std::string& port);
std::string PortBack(const std::string& port);

// Why a port does not open, short, for the log.
std::string_view PortOpenCause(SerialOpenCause cause);

}  // namespace drvvzt::texts
