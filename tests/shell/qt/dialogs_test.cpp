// The message box's sizing and the close-code dialog's results, driven
// through their modal calls.
#include <functional>
#include <string>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "shell/qt/close_code_dialog.h"
#include "shell/qt/dialog_window.h"
#include "shell/qt/message_box.h"
#include "tests/shell/qt/modal_driver.h"
#include "tests/shell/qt/qt_test_main.h"

namespace drvvzt {
namespace {

using testing::AnswerNextModal;
using testing::TypeText;

// One case per text: the expected width of the box and the expected left edge of OK.
struct SizeCase {
  const char* text;
  int width;
  int button_left;
};

// Gives gtest the text to print for a failing case.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.text; }

class MessageBoxSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MessageBoxSizeTest, WidthAndButtonFollowTheText) {
  const SizeCase& c = GetParam();
  MessageDialog box;
  box.SetText(QString::fromUtf8(c.text));
  // The height stays 73 and the OK button stays 72x25 at y 41 for every text. OK is centred: (150
  // - 72) / 2 = 39, (390 - 72) / 2 = 159, (210 - 72) / 2 = 69.
  EXPECT_EQ(box.size(), QSize(c.width, 73));
  EXPECT_EQ(box.OkButton()->geometry(), QRect(c.button_left, 41, 72, 25));
  EXPECT_EQ(box.TextLabel()->geometry().left(), 2);
  EXPECT_EQ(box.TextLabel()->geometry().width(), c.width);
  EXPECT_EQ(box.TextLabel()->text(), QString::fromUtf8(c.text));
}

// Cases are named by width because the texts are not ASCII and cannot be used as test names.
INSTANTIATE_TEST_SUITE_P(Texts, MessageBoxSizeTest,
                         ::testing::Values(SizeCase{"Порт уже занят!", 150, 39},
                                           SizeCase{"Неправильный пароль. В доступе отказано", 390, 159},
                                           SizeCase{"Не правильный пароль.", 210, 69}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           return "width_" + std::to_string(info.param.width);
                         });

TEST(MessageBoxTest, ShowReturnsWhenTheOperatorPressesOk) {
  QString shown;
  QString title;
  // The callback is registered before the blocking call. It reads the box while it is up and
  // presses OK, which lets ShowMessageBox return.
  AnswerNextModal<MessageDialog>([&](MessageDialog* box) {
    shown = box->TextLabel()->text();
    title = box->windowTitle();
    box->OkButton()->click();
  });
  ShowMessageBox(QStringLiteral("Порт уже занят. Смените его."));
  EXPECT_EQ(shown, QStringLiteral("Порт уже занят. Смените его."));
  // The title is fixed whatever the message says.
  EXPECT_EQ(title, QStringLiteral("advsm"));
}

enum class Press { kOk, kCancel, kCloseWindow };

struct AskCase {
  const char* typed;
  Press press;
  CloseCodeAnswer result;
};

const char* PressName(Press press) {
  switch (press) {
    case Press::kOk: return "ok";
    case Press::kCancel: return "cancel";
    case Press::kCloseWindow: return "close_window";
  }
  return "unknown";
}

// For example, "typed_48213_then_ok". gtest requires parameter names to be unique, and here each
// case differs in its text or its press.
std::string AskCaseName(const AskCase& c) {
  return (c.typed[0] == '\0' ? std::string("nothing") : std::string("typed_") + c.typed) +
         "_then_" + PressName(c.press);
}

void PrintTo(const AskCase& c, std::ostream* os) { *os << AskCaseName(c); }

class CloseCodeAskTest : public ::testing::TestWithParam<AskCase> {};

// The expected code is "48213". "4821", "48214" and an empty entry are wrong. "482136" is accepted
// because the field takes only five digits. Closing the window counts the same as Cancel.
TEST_P(CloseCodeAskTest, GivesTheResultOfTheEntryAndButton) {
  const AskCase& c = GetParam();
  CloseCodeDialog dialog;
  AnswerNextModal<CloseCodeDialog>([&](CloseCodeDialog* d) {
    TypeText(d->Entry(), QString::fromLatin1(c.typed));
    switch (c.press) {
      case Press::kOk: d->OkButton()->click(); break;
      case Press::kCancel: d->CancelButton()->click(); break;
      case Press::kCloseWindow: d->close(); break;
    }
  });
  EXPECT_EQ(dialog.Ask(QStringLiteral("48213")), c.result) << c.typed;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, CloseCodeAskTest,
    ::testing::Values(AskCase{"48213", Press::kOk, CloseCodeAnswer::kAccepted},
                      AskCase{"4821", Press::kOk, CloseCodeAnswer::kWrongCode},
                      AskCase{"", Press::kOk, CloseCodeAnswer::kWrongCode},
                      AskCase{"48214", Press::kOk, CloseCodeAnswer::kWrongCode},
                      AskCase{"482136", Press::kOk, CloseCodeAnswer::kAccepted},  // sixth digit refused
                      AskCase{"48213", Press::kCancel, CloseCodeAnswer::kCancelled},
                      AskCase{"48213", Press::kCloseWindow, CloseCodeAnswer::kCancelled}),
    [](const ::testing::TestParamInfo<AskCase>& info) { return AskCaseName(info.param); });

TEST(CloseCodeDialogTest, TakesDigitsOnlyAndShowsStars) {
  CloseCodeDialog dialog;
  // The letters are dropped as they are typed, leaving "123", and the field shows one star for
  // each digit.
  TypeText(dialog.Entry(), QStringLiteral("1a2b3"));
  EXPECT_EQ(dialog.Entry()->text(), QStringLiteral("123"));
  EXPECT_EQ(dialog.Entry()->displayText(), QStringLiteral("***"));
  EXPECT_EQ(dialog.size(), QSize(281, 93));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Закрытый доступ"));
}

TEST(CloseCodeDialogTest, KeepsAndSelectsThePreviousEntryOnEveryShow) {
  CloseCodeDialog dialog;
  AnswerNextModal<CloseCodeDialog>([](CloseCodeDialog* d) {
    TypeText(d->Entry(), QStringLiteral("1111"));
    d->OkButton()->click();
  });
  // The first Ask fails with "1111", and that entry stays in the field for the next show.
  ASSERT_EQ(dialog.Ask(QStringLiteral("22222")), CloseCodeAnswer::kWrongCode);

  QString kept;
  QString selected;
  AnswerNextModal<CloseCodeDialog>([&](CloseCodeDialog* d) {
    kept = d->Entry()->text();
    selected = d->Entry()->selectedText();
    TypeText(d->Entry(), QStringLiteral("22222"));  // typing over the selection replaces it
    d->OkButton()->click();
  });
  EXPECT_EQ(dialog.Ask(QStringLiteral("22222")), CloseCodeAnswer::kAccepted);
  EXPECT_EQ(kept, QStringLiteral("1111"));
  EXPECT_EQ(selected, QStringLiteral("1111"));
}

// ---- Their windows ---------------------------------------------------------------

// What a dialog looks like while it is up, looked at from inside its modal loop.
struct ShownDialog {
  Qt::WindowFlags flags;
  QWindow* transient_parent = nullptr;
  QPoint frame_centre;
};

// Records the window flags, the transient parent and the frame centre from inside the modal loop,
// then rejects the dialog so that run returns. The parent is null if the dialog has no native
// window yet.
template <typename Dialog>
ShownDialog LookWhileShown(const std::function<void()>& run) {
  ShownDialog seen;
  AnswerNextModal<Dialog>([&](Dialog* d) {
    seen = {d->windowFlags(), d->windowHandle() ? d->windowHandle()->transientParent() : nullptr,
            d->frameGeometry().center()};
    d->reject();
  });
  run();
  return seen;
}

// Checks for a dialog with a title and a close button only, tied to the owner's native window, and
// centred within 2 pixels (Manhattan distance) of the primary screen's available area.
void ExpectDialogWindow(const ShownDialog& seen, QWidget& owner) {
  EXPECT_EQ(seen.flags & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_TRUE(seen.flags & Qt::WindowTitleHint);
  EXPECT_TRUE(seen.flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(seen.flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(seen.flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(seen.transient_parent, owner.windowHandle());
  EXPECT_NE(seen.transient_parent, nullptr);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((seen.frame_centre - area.center()).manhattanLength(), 2)
      << seen.frame_centre.x() << "," << seen.frame_centre.y() << " vs " << area.center().x() << ","
      << area.center().y();
}

TEST(DialogWindowTest, DialogsHaveNoMinimiseOrMaximiseAndStayAboveTheMainWindowInTheMiddle) {
  QWidget main_window;
  main_window.move(30, 20);
  main_window.show();
  // The owner is set for all dialogs and cleared at the end of the test, so later tests do not
  // inherit it.
  SetDialogOwner(&main_window);
  {
    SCOPED_TRACE("close code");
    CloseCodeDialog dialog;
    ExpectDialogWindow(LookWhileShown<CloseCodeDialog>([&] { dialog.Ask(QStringLiteral("12345")); }), main_window);
  }
  for (const char* text : {"Порт уже занят!", "Неправильный пароль. В доступе отказано"}) {
    SCOPED_TRACE(text);
    ExpectDialogWindow(LookWhileShown<MessageDialog>([&] { ShowMessageBox(QString::fromUtf8(text)); }), main_window);
  }
  SetDialogOwner(nullptr);
}

TEST(DialogWindowTest, AMinimisedDialogComesBack) {
  CloseCodeDialog dialog;
  bool came_back = false;
  AnswerNextModal<CloseCodeDialog>([&](CloseCodeDialog* d) {
    d->setWindowState(Qt::WindowMinimized);
    // The timer has the dialog as parent, so it goes away with it. Every 5 ms it checks whether
    // the minimised state has been cleared.
    auto* poll = new QTimer(d);
    QObject::connect(poll, &QTimer::timeout, d, [&came_back, d] {
      if (d->windowState() & Qt::WindowMinimized) return;
      came_back = true;
      d->reject();
    });
    poll->start(5);
    // If the dialog never comes back, this reject still ends Ask, and came_back stays false.
    QTimer::singleShot(10000, d, &QDialog::reject);  // the deadline
  });
  dialog.Ask(QStringLiteral("12345"));
  EXPECT_TRUE(came_back);
}

// Five stars must be readable in the field's unchanged geometry: each about
// as wide as a digit of an ordinary face, and all five inside the field.
TEST(CloseCodeDialogTest, TheStarsAreReadableAndFitTheField) {
  CloseCodeDialog dialog;
  // The field is 49 pixels wide. The stars must each be at least 7 pixels, and five of them must
  // fit in 41, which leaves 8 pixels for the frame and margins.
  EXPECT_EQ(dialog.Entry()->geometry(), QRect(120, 33, 49, 19));
  const QFontMetrics stars(dialog.Entry()->font());
  EXPECT_GE(stars.horizontalAdvance(QLatin1Char('*')), 7);
  EXPECT_LE(stars.horizontalAdvance(QStringLiteral("*****")), 49 - 8);
}

}  // namespace
}  // namespace drvvzt

DRVVZT_QT_TEST_MAIN
