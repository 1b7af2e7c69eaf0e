// The title band and its drag.
#include "shell/qt/title_band.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace drvvzt {

// False for a window with no native handle yet, or when the platform refuses the system move.
bool StartSystemMove(QWindow* window) { return window != nullptr && window->startSystemMove(); }

TitleBand::TitleBand(QWidget* parent) : QWidget(parent), start_move_(StartSystemMove) {}

void TitleBand::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient shade(0, 0, 0, height());
  shade.setColorAt(0, QColor(30, 60, 120));
  shade.setColorAt(1, QColor(10, 25, 60));
  p.fillRect(rect(), shade);
}

void TitleBand::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  event->accept();
  QWidget* top = window();
  // When the window manager has taken the drag, no grip is kept, so moves are left to it.
  if (start_move_ && start_move_(top->windowHandle())) return;
  // Pointer offset from the frame corner: pointer at (500,300), frame at (400,280) gives grip
  // (100,20).
  grip_ = event->globalPosition().toPoint() - top->frameGeometry().topLeft();
}

void TitleBand::mouseMoveEvent(QMouseEvent* event) {
  if (!grip_ || !(event->buttons() & Qt::LeftButton)) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  event->accept();
  // With grip (100,20), a pointer at (600,350) puts the frame's corner at (500,330).
  window()->move(event->globalPosition().toPoint() - *grip_);
}

void TitleBand::mouseReleaseEvent(QMouseEvent* event) {
  // Ends a self-drag; later moves without a new press pass to the base class.
  grip_.reset();
  QWidget::mouseReleaseEvent(event);
}

}  // namespace drvvzt
