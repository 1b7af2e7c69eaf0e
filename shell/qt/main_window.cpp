// The main window: layout, the tray, the dialogs, and the view of the driver
// core it is handed.
#include "shell/qt/main_window.h"

#include <filesystem>
#include <utility>

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>

#include "core/operator_texts.h"
#include "platform/datetime.h"
#include "shell/qt/dialog_window.h"
#include "shell/qt/indicator.h"
#include "shell/qt/log_memo.h"
#include "shell/qt/message_box.h"
#include "shell/qt/pictures.h"
#include "shell/qt/port_list.h"
#include "platform/stop_signals.h"
#include "shell/qt/title_band.h"
#include "station/serial_port.h"

namespace drvvzt {
namespace {

constexpr int kTitleBandHeight = 57;
constexpr int kToolStripHeight = 81;
constexpr int kPageTop = kTitleBandHeight + kToolStripHeight;
constexpr int kPageHeight = 193;
static_assert(kPageTop + kPageHeight == kClientHeight);
constexpr int kToolBarWidth = 76;
constexpr int kToolBarHeight = 74;
constexpr int kPageButtonWidth = 72;
constexpr int kPageButtonHeight = 54;

constexpr int kTrayWatchMs = 2000;
constexpr int kMemoMaxLines = 5000;  // months unattended must not grow memory without end

// The positions on the pages are laid out for an 11-pixel sans face; wider
// faces would run the captions into the pictures beside them.
QFont WindowFont() {
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("MS Sans Serif"), QStringLiteral("Arial"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                    QStringLiteral("DejaVu Sans Condensed")});
  font.setPixelSize(11);
  return font;
}

QLabel* PlaceLabel(QWidget* parent, const QString& text, int left, int top) {
  auto* label = new QLabel(text, parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

QLabel* PlacePicture(QWidget* parent, const char* name, int left, int top) {
  auto* picture = new QLabel(parent);
  picture->setObjectName(QString::fromLatin1(name));
  picture->setGeometry(left, top, kIndicatorSize, kIndicatorSize);
  return picture;
}

}  // namespace

MainWindow::MainWindow(WindowMode mode)
    : QWidget(nullptr),
      mode_(mode),
      offer_(OfferOf(mode)),
      tray_available_(QSystemTrayIcon::isSystemTrayAvailable()),
      close_code_dialog_(std::make_unique<CloseCodeDialog>()) {
  setObjectName(QStringLiteral("MainWindow"));
  // The title band is the title bar: a frame from the window manager would
  // put a second one above it.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  SetDialogOwner(this);
  setWindowTitle(QString::fromStdString(offer_.title));
  setWindowIcon(DriverIcon());
  setFixedSize(kClientWidth, kClientHeight);
  setFont(WindowFont());
  createTitleBand();
  createToolBarStrip();
  Pages = new QStackedWidget(this);
  Pages->setObjectName(QStringLiteral("Pages"));
  Pages->setGeometry(0, kPageTop, kClientWidth, kPageHeight);
  Pages->addWidget(createStatusPage());
  Pages->addWidget(createSettingsPage());
  createTray();
  connectHandlers();
}

MainWindow::~MainWindow() { ShutdownCore(); }

// ---- Layout ---------------------------------------------------------------

QWidget* MainWindow::createTitleBand() {
  auto* band = new TitleBand(this);
  band->setObjectName(QStringLiteral("TitleBand"));
  band->setGeometry(0, 0, kClientWidth, kTitleBandHeight);
  auto* title = new QLabel(QString::fromStdString(offer_.title_band), band);
  QFont font = title->font();
  font.setPixelSize(18);
  font.setBold(true);
  title->setFont(font);
  title->setStyleSheet(QStringLiteral("color: white;"));
  title->move(12, 18);
  title->adjustSize();

  // The band's buttons take no keyboard focus: Space on a focused "_" would
  // hide the window to the tray.
  auto* minimise = new QToolButton(band);
  minimise->setObjectName(QStringLiteral("MinimiseButton"));
  minimise->setFocusPolicy(Qt::NoFocus);
  minimise->setText(QStringLiteral("_"));
  minimise->setToolTip(QString::fromUtf8(texts::kMinimise));
  minimise->setGeometry(kClientWidth - 50, 4, 22, 20);
  connect(minimise, &QToolButton::clicked, this, &QWidget::showMinimized);
  auto* close_button = new QToolButton(band);
  close_button->setObjectName(QStringLiteral("CloseButton"));
  close_button->setFocusPolicy(Qt::NoFocus);
  close_button->setText(QStringLiteral("×"));
  close_button->setToolTip(QString::fromUtf8(texts::kClose));
  close_button->setGeometry(kClientWidth - 26, 4, 22, 20);
  connect(close_button, &QToolButton::clicked, this, &QWidget::close);
  return band;
}

QWidget* MainWindow::createToolBarStrip() {
  auto* strip = new QWidget(this);
  strip->setObjectName(QStringLiteral("ToolStrip"));
  strip->setGeometry(0, kTitleBandHeight, kClientWidth, kToolStripHeight);
  strip->setAutoFillBackground(true);
  auto make_bar = [strip](int left, const QString& caption, const QPixmap& picture) {
    auto* bar = new QWidget(strip);
    bar->setGeometry(left, (kToolStripHeight - kToolBarHeight) / 2, kToolBarWidth, kToolBarHeight);
    auto* button = new QToolButton(bar);
    button->setGeometry((kToolBarWidth - kPageButtonWidth) / 2, 2, kPageButtonWidth, kPageButtonHeight);
    button->setIcon(QIcon(picture));
    button->setIconSize(picture.size());
    button->setCheckable(true);
    button->setAutoRaise(true);
    auto* label = new QLabel(caption, bar);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setGeometry(0, 2 + kPageButtonHeight + 1, kToolBarWidth, kToolBarHeight - kPageButtonHeight - 3);
    return button;
  };
  StatusPageButton = make_bar(4, QString::fromUtf8(texts::kStatusPage), StatusPagePicture());
  StatusPageButton->setObjectName(QStringLiteral("StatusPageButton"));
  SettingsPageButton = make_bar(4 + kToolBarWidth + 2, QString::fromUtf8(texts::kSettingsPage), SettingsPagePicture());
  SettingsPageButton->setObjectName(QStringLiteral("SettingsPageButton"));
  SettingsPageButton->parentWidget()->setHidden(!offer_.settings_page);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  group->addButton(StatusPageButton);
  group->addButton(SettingsPageButton);
  StatusPageButton->setChecked(true);
  StatusPageButton->setFocus();  // keyboard focus starts where Space does no harm
  return strip;
}

QWidget* MainWindow::createStatusPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("Default"));
  PlaceLabel(page, QString::fromUtf8(texts::kStationCaption), 8, 10);
  StationImage = PlacePicture(page, "StationImage", 176, 8);
  PlaceLabel(page, QString::fromUtf8(texts::kServerCaption), 256, 10);
  ServerImage = PlacePicture(page, "ServerImage", 416, 8);

  auto* started = new QLabel(QString::fromUtf8(texts::kStartTimeCaption), page);
  started->setAlignment(Qt::AlignRight | Qt::AlignTop);
  started->setGeometry(7, 37, 111, started->sizeHint().height());
  StartTimeLabel = PlaceLabel(page, QString(), 124, 37);
  StartTimeLabel->setObjectName(QStringLiteral("StartTimeLabel"));
  SecondServerCaption = PlaceLabel(page, QString::fromUtf8(texts::kServerCaption), 256, 37);
  SecondServerCaption->setObjectName(QStringLiteral("SecondServerCaption"));
  SecondServerImage = PlacePicture(page, "SecondServerImage", 416, 35);

  CloseCodeCaption = PlaceLabel(page, QString::fromUtf8(texts::kCloseCodeCaption), 7, 65);
  CloseCodeLabel = PlaceLabel(page, QString(), 124, 65);
  CloseCodeLabel->setObjectName(QStringLiteral("CloseCodeLabel"));
  CloseCodeCaption->setHidden(!offer_.close_code);
  CloseCodeLabel->setHidden(!offer_.close_code);
  DriverStateCaption = PlaceLabel(page, QString::fromUtf8(texts::kDriverStateCaption), 7, 65);
  DriverStateLabel = PlaceLabel(page, QString(), 124, 65);
  DriverStateLabel->setObjectName(QStringLiteral("DriverStateLabel"));
  DriverStateCaption->setHidden(!offer_.driver_state);
  DriverStateLabel->setHidden(!offer_.driver_state);
  if (mode_ == WindowMode::kViewer) {
    // Where the driver's own window shows it, SendT7 decides; a viewer does
    // not know it.
    SecondServerCaption->hide();
    SecondServerImage->hide();
  }

  LogBox = new LogMemo(page);
  LogBox->setObjectName(QStringLiteral("LogBox"));
  LogBox->setGeometry(7, 84, 432, 100);
  LogBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  LogBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  LogBox->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  LogBox->setMaximumBlockCount(kMemoMaxLines);
  return page;
}

QWidget* MainWindow::createSettingsPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("setup"));
  PortGroup = new QGroupBox(QString::fromUtf8(texts::kPortGroup), page);
  PortGroup->setObjectName(QStringLiteral("PortGroup"));
  PortGroup->setGeometry(9, 3, 428, 62);

  PortList = new QComboBox(PortGroup);
  PortList->setObjectName(QStringLiteral("PortList"));
  PortList->setEditable(true);  // shows the configured name even when it is not listed
  PortList->setInsertPolicy(QComboBox::NoInsert);
  MakeChoiceOnlyList(PortList);
  PortList->setMaxVisibleItems(8);
  PortList->setGeometry(18, 25, 103, PortList->sizeHint().height());

  const PortControls initial = PortControlsFor(true);
  StartStopButton = new QPushButton(QString::fromStdString(initial.start_stop_caption), PortGroup);
  StartStopButton->setObjectName(QStringLiteral("StartStopButton"));
  StartStopButton->setGeometry(143, 22, 94, 25);
  QFont bold = StartStopButton->font();
  bold.setBold(true);
  StartStopButton->setFont(bold);
  StartStopButton->setStyleSheet(QStringLiteral("color: rgb(0, 128, 0);"));

  RescanButton = new QPushButton(QString::fromUtf8(texts::kRescan), PortGroup);
  RescanButton->setObjectName(QStringLiteral("RescanButton"));
  RescanButton->setGeometry(243, 22, 170, 25);
  RescanButton->setEnabled(initial.rescan_enabled);
  PortList->setEnabled(initial.port_list_enabled);
  // Out of reach without the page's button, and not to be used either.
  PortGroup->setEnabled(offer_.settings_page);
  return page;
}

void MainWindow::createTray() {
  TrayMenu = new QMenu(this);
  QAction* restore_action = TrayMenu->addAction(QString::fromUtf8(texts::kRestore));
  TrayMenu->addSeparator();
  QAction* close_action = TrayMenu->addAction(QString::fromUtf8(texts::kClose));
  connect(restore_action, &QAction::triggered, this, &MainWindow::OnTrayRestore);
  connect(close_action, &QAction::triggered, this, &MainWindow::OnTrayClose);
  // Only the context menu is wired: left and double clicks are meant to do nothing.
  TrayIcon = new QSystemTrayIcon(DriverIcon(), this);
  TrayIcon->setToolTip(QString::fromStdString(offer_.title));
  TrayIcon->setContextMenu(TrayMenu);
  TrayIcon->show();
  tray_probe_ = &QSystemTrayIcon::isSystemTrayAvailable;
  tray_watch_ = new QTimer(this);
  tray_watch_->setInterval(kTrayWatchMs);
  connect(tray_watch_, &QTimer::timeout, this, &MainWindow::CheckTrayHost);
}

void MainWindow::connectHandlers() {
  connect(RescanButton, &QPushButton::clicked, this, &MainWindow::OnRescan);
  connect(StartStopButton, &QPushButton::clicked, this, &MainWindow::OnStartStop);
  connect(PortList, &QComboBox::activated, this, &MainWindow::OnPortChosen);
  connect(PortList, &QComboBox::currentTextChanged, this, &MainWindow::ShowPortDevice);
  connect(StatusPageButton, &QToolButton::clicked, this, &MainWindow::ShowStatusPage);
  connect(SettingsPageButton, &QToolButton::clicked, this, &MainWindow::ShowSettingsPage);
  // Watched from the start: a stop signal must also end a start-up that waits
  // for the operator in a message box.
  if (const WaitHandle handle = StopSignalHandle(); handle != kNoWaitHandle) {
    auto* stop_signal = new QSocketNotifier(static_cast<qintptr>(handle), QSocketNotifier::Read, this);
    connect(stop_signal, &QSocketNotifier::activated, this, &MainWindow::OnStopSignal);
  }
}

// ---- Start-up and shut-down ------------------------------------------------------

void MainWindow::StartCore() { core_->Start(); }

void MainWindow::ShowStartUp(const std::string& close_code, double start_time, bool second_server) {
  CloseCodeLabel->setText(QString::fromStdString(close_code));
  CloseCodeLabel->adjustSize();
  SecondServerCaption->setVisible(second_server);
  SecondServerImage->setVisible(second_server);
  StartTimeLabel->setText(QString::fromStdString(FormatDateTime(start_time)));
  StartTimeLabel->adjustSize();
}

// Runs once, before any of the window's state is released: the core's link
// thread reports to the window until it has stopped.
void MainWindow::ShutdownCore() {
  if (destroyed_) return;
  destroyed_ = true;
  if (core_ != nullptr) core_->Shutdown();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (destroyed_ || close_without_code_ || !offer_.close_asks_code) {
    AcceptClose(event);
    return;
  }
  if (in_close_request_ || close_code_dialog_->isVisible()) {  // the dialog is already up (close or port stop)
    event->ignore();
    return;
  }
  in_close_request_ = true;
  const CloseCodeAnswer result = close_code_dialog_->Ask(CloseCode());
  if (result == CloseCodeAnswer::kWrongCode && !close_without_code_) {
    ShowMessageBox(QString::fromUtf8(texts::kWrongCodeForClose));
  }
  in_close_request_ = false;
  if (result != CloseCodeAnswer::kAccepted && !close_without_code_) {
    event->ignore();
    return;
  }
  AcceptClose(event);
}

void MainWindow::AcceptClose(QCloseEvent* event) {
  if (core_ != nullptr) core_->Close();
  close_accepted_ = true;
  event->accept();
  emit Closed();
}

void MainWindow::CloseWithoutCode() {
  close_without_code_ = true;
  DropModalWindows();
  // A close request waiting in its dialog finishes the close itself.
  if (!in_close_request_) close();
}

void MainWindow::OnStopSignal() {
  DrainStopSignal();
  if (StopSignalReceived() && !close_without_code_) CloseWithoutCode();
}

void MainWindow::DropModalWindows() {
  for (int guard = 0; guard < 8; ++guard) {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    dialog->reject();
  }
}

// ---- What the core shows -----------------------------------------------------------

void MainWindow::DrawStation(bool alive, std::int32_t tick) {
  StationImage->setPixmap(QPixmap::fromImage(DrawIndicator(alive, tick)));
}

void MainWindow::DrawServer(bool link_up, std::int32_t tick) {
  ServerImage->setPixmap(QPixmap::fromImage(DrawIndicator(link_up, tick)));
}

void MainWindow::AppendLog(const std::string& line) { LogBox->appendPlainText(QString::fromStdString(line)); }

void MainWindow::ShowMessage(const std::string& text) { ShowMessageBox(QString::fromStdString(text)); }

void MainWindow::DismissMessage() {
  if (auto* box = qobject_cast<MessageDialog*>(QApplication::activeModalWidget())) box->reject();
}

bool MainWindow::AskCloseCode(const std::string& code) {
  return close_code_dialog_->Ask(QString::fromStdString(code)) == CloseCodeAnswer::kAccepted;
}

void MainWindow::ShowHealth(bool station_alive, std::optional<bool> link_up, bool spool_waiting) {
  ShowTray(DriverTrayLook(station_alive, link_up, spool_waiting));
}

// Both icons are redrawn only on a change: the tray host repaints on every
// new icon, and this runs on every watchdog tick and link event.
void MainWindow::ShowTray(const TrayLook& look) {
  if (shown_tray_ == look) return;
  if (!shown_tray_ || shown_tray_->health != look.health) {
    const QIcon icon = HealthIcon(look.health);
    setWindowIcon(icon);
    TrayIcon->setIcon(icon);
  }
  TrayIcon->setToolTip(QString::fromStdString(look.tooltip));
  shown_tray_ = look;
}

// The same drawing as the driver's own window; what is left blank, core decides.
void MainWindow::ShowViewed(const ViewedDriver& driver) {
  const ViewerFace face = ViewerFaceOf(driver);
  const auto draw = [](QLabel* picture, const std::optional<IndicatorLook>& look) {
    if (look) {
      picture->setPixmap(QPixmap::fromImage(DrawIndicator(look->up, look->tick)));
    } else {
      picture->clear();
    }
  };
  draw(StationImage, face.station);
  draw(ServerImage, face.server);
  StartTimeLabel->setText(QString::fromStdString(face.start_time));
  StartTimeLabel->adjustSize();
  DriverStateLabel->setText(QString::fromStdString(face.driver_state));
  DriverStateLabel->adjustSize();
  ShowTray(face.tray);
}

// ---- Page buttons -----------------------------------------------------------------
void MainWindow::ShowStatusPage() {
  Pages->setCurrentIndex(0);
  StatusPageButton->setChecked(true);
}

void MainWindow::ShowSettingsPage() {
  Pages->setCurrentIndex(1);
  SettingsPageButton->setChecked(true);
}

// ---- Tray and minimising -------------------------------------------------------

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) {
    // Hiding from inside the state change confuses some window managers.
    QTimer::singleShot(0, this, &MainWindow::OnMinimize);
  }
}

void MainWindow::OnMinimize() {
  // Without a notification area there would be no way back: stay minimised.
  if (!tray_available_ || !isMinimized()) return;
  hide();
  UpdateTrayWatch();  // the icon is now the only way back
}

// While the window hides behind the tray icon, the tray host may go away
// (a panel restarted or closed): the window then comes back as an ordinary
// minimised one. A host that returns has never seen the icon, so it is shown
// to it again.
void MainWindow::CheckTrayHost() {
  const bool available = tray_probe_();
  if (available != tray_available_) {
    tray_available_ = available;
    if (!available && isHidden()) showMinimized();
    if (available) {
      TrayIcon->hide();
      TrayIcon->show();
    }
  }
  UpdateTrayWatch();
}

// Watched while hidden, and while the host is missing so that the icon
// returns with it. (A window minimised by the window manager receives
// spontaneous show events while it stays hidden: hence the look at isHidden.)
void MainWindow::UpdateTrayWatch() {
  const bool wanted = isHidden() || !tray_available_;
  if (wanted && !tray_watch_->isActive()) tray_watch_->start();
  if (!wanted) tray_watch_->stop();
}

bool MainWindow::TrayWatchActive() const { return tray_watch_->isActive(); }

void MainWindow::OnTrayRestore() {
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::OnTrayClose() { close(); }

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  UpdateTrayWatch();
  if (centred_) return;
  centred_ = true;
  if (QScreen* where = screen()) move(where->availableGeometry().center() - rect().center());
}

}  // namespace drvvzt
