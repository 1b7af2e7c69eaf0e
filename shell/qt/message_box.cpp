// The message box: sized per call from the number of characters, because the
// texts differ in length from "Порт уже занят!" to whole sentences.
#include "shell/qt/message_box.h"



#include <cmath>

#include <QLabel>
#include <QPushButton>

#include "core/operator_texts.h"
#include "shell/qt/dialog_fonts.h"
#include "shell/qt/dialog_window.h"

namespace drvvzt {
namespace {

constexpr int kClientHeight = 73;
constexpr int kTextPoints = 12;  // the 16-pixel text face
// Ten pixels per character, so a 15-character text makes a box 150 pixels wide; the width comes
// only from the character count, never from measuring the font.
constexpr int kPixelsPerChar = kTextPoints - 2;
constexpr int kTextLeft = 2;
constexpr int kTextTop = 16;
constexpr int kTextHeight = 20;
constexpr int kButtonWidth = 72;
constexpr int kButtonHeight = 25;
constexpr int kButtonTop = 41;

}  // namespace

MessageDialog::MessageDialog(QWidget* parent)
    : QDialog(parent), label_(new QLabel(this)), ok_(new QPushButton(QString::fromUtf8(texts::kOk), this)) {
  MakeDialogWindow(this);
  setWindowTitle(QString::fromUtf8(texts::kMessageBoxTitle));
  setObjectName(QStringLiteral("MessageForm"));
  label_->setObjectName(QStringLiteral("TextLabel"));
  label_->setFont(DialogTextFont());
  label_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  ok_->setObjectName(QStringLiteral("OkButton"));
  // As the default button it is pressed by Return, which accepts the dialog through the connection
  // below.
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  // Lays the box out for an empty text (width 0) so it has a size before the first Execute.
  SetText(QString());
}

void MessageDialog::SetText(const QString& text) {
  const int width = static_cast<int>(text.size()) * kPixelsPerChar;
  label_->setText(text);
  // Fixed, so the operator cannot resize it; only the width follows the text, the height stays 73.
  setFixedSize(width, kClientHeight);
  label_->setGeometry(kTextLeft, kTextTop, width, kTextHeight);
  // With 15 characters: width 150, (150 − 72) / 2 = 39, so the 72-pixel button spans 39 to 111.
  const int button_left = static_cast<int>(std::lround((width - kButtonWidth) / 2.0));
  ok_->setGeometry(button_left, kButtonTop, kButtonWidth, kButtonHeight);
}

void MessageDialog::Execute(const QString& text) {
  SetText(text);
  exec();
}

void ShowMessageBox(const QString& text) {
  // Parentless and on the stack: exec() blocks until the operator closes it, then the box is
  // destroyed here.
  MessageDialog box;
  box.Execute(text);
}

}  // namespace drvvzt
