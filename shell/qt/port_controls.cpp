// The port controls of the settings page: the list of serial ports, the
// operator's choice, and the start/stop button whose caption is the port's
// run state. The operations themselves are the driver core's.
#include <string>

#include <QComboBox>
#include <QPushButton>

#include "core/operator_texts.h"
#include "shell/qt/main_window.h"

namespace drvvzt {
namespace {

QString DeviceToolTip(const QString& name, const Driver* core) {
  const std::string device = core != nullptr ? core->DeviceForPort(name.toStdString()) : std::string();
  if (device.empty()) return name + QStringLiteral(": ") + QString::fromUtf8(texts::kNoDevice);
  return name + QStringLiteral(" — ") + QString::fromStdString(device);
}

}  // namespace

void MainWindow::OnPortChosen() { core_->ChoosePort(ChosenPort()); }

std::string MainWindow::ChosenPort() { return PortList->currentText().toStdString(); }

// An empty scan leaves the text the operator saw (clearing an editable list
// would blank it).
void MainWindow::ShowPortList(const std::vector<std::string>& free_ports) {
  const QString previous_text = PortList->currentText();
  PortList->clear();
  for (const std::string& name : free_ports) {
    const QString item = QString::fromStdString(name);
    PortList->addItem(item);
    PortList->setItemData(PortList->count() - 1, DeviceToolTip(item, core_), Qt::ToolTipRole);
  }
  if (PortList->count() > 0) {
    PortList->setCurrentIndex(0);
  } else {
    PortList->setEditText(previous_text);
  }
}

void MainWindow::ShowConfiguredPort(const std::string& name) { PortList->setEditText(QString::fromStdString(name)); }

void MainWindow::ShowPortRunning(bool running) {
  const PortControls controls = PortControlsFor(running);
  StartStopButton->setText(QString::fromStdString(controls.start_stop_caption));
  RescanButton->setEnabled(controls.rescan_enabled);
  PortList->setEnabled(controls.port_list_enabled);
}

// On Linux "COM9" says nothing about the adapter: the tooltip names the device.
void MainWindow::ShowPortDevice(const QString& name) {
  PortList->setToolTip(name.isEmpty() ? QString() : DeviceToolTip(name, core_));
}

}  // namespace drvvzt
