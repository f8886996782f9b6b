// Helpers of the window tests: one QApplication on the offscreen platform
// (in the Russian locale with Qt's Russian texts, as vsetup runs), the window and the
// installer core over a generated workstation (installer_fixture.h), and a
// hand for the modal boxes: it waits for the next one, notes what it shows
// and answers it with a key, as a user at the keyboard would.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wizard/installer.h"
#include "wizard/installer_fixture.h"
#include "wizard/window/qt_event_loop.h"
#include "wizard/window/russian_locale.h"
#include "wizard/window/set_tree.h"
#include "wizard/window/wizard_window.h"

namespace veltra::test {

inline QApplication& qtApplication() {
  static int argc = 1;
  static char name[] = "window_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // As vsetup starts. Never destroyed: Qt's own globals may be gone by the
  // end of the program.
  static QApplication& app = [] () -> QApplication& {
    window::prepareRussianLocale();
    auto* made = new QApplication(argc, argv);
    window::installRussianTexts();
    return *made;
  }();
  return app;
}

// What a modal box showed.
struct SeenBox {
  QString caption;
  QString text;
  QString defaultButton;
  QStringList buttons;
};

// Waits (on a timer of the GUI thread) for the next modal box, notes it and
// answers it with `key`; `act` may do more first (or instead, when key is 0).
class BoxHand {
 public:
  void answer(int key, std::function<void(QWidget*)> act = {}) {
    answers_.push_back(Step{key, std::move(act)});
    if (!timer_) {
      timer_ = std::make_unique<QTimer>();
      timer_->setInterval(20);
      QObject::connect(timer_.get(), &QTimer::timeout, [this] { poll(); });
    }
    timer_->start();
  }
  const std::vector<SeenBox>& seen() const { return seen_; }
  bool done() const { return answers_.empty(); }

 private:
  struct Step {
    int key;
    std::function<void(QWidget*)> act;
  };
  void poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || answers_.empty() || modal == last_) return;
    last_ = modal;
    SeenBox box;
    box.caption = modal->windowTitle();
    if (auto* message = qobject_cast<QMessageBox*>(modal)) {
      box.text = message->text();
      if (message->defaultButton()) box.defaultButton = message->defaultButton()->text();
      for (QAbstractButton* b : message->buttons()) box.buttons << b->text();
    }
    seen_.push_back(box);
    Step step = std::move(answers_.front());
    answers_.erase(answers_.begin());
    if (answers_.empty()) timer_->stop();
    if (step.act) step.act(modal);
    if (step.key) QTest::keyClick(modal, Qt::Key(step.key));
    // The same widget may come back (a box asked again).
    QTimer::singleShot(0, timer_.get(), [this] { last_ = nullptr; });
  }

  std::vector<Step> answers_;
  std::vector<SeenBox> seen_;
  std::unique_ptr<QTimer> timer_;
  QWidget* last_ = nullptr;
};

class WindowTest : public ::testing::Test {
 protected:
  using TreeImage = wizard::TreeImage;

  void SetUp() override { qtApplication(); }
  void TearDown() override { close(); }

  const distgen::DistributionSummary& dist() { return generatedDistribution(); }

  // The blocks (item data) of set `number` in tree order.
  std::vector<int> blocksOf(int number) {
    std::vector<int> out;
    for (const auto& item : core->treeItems())
      if (item.parent == number * 1000) out.push_back(item.data);
    return out;
  }
  // Waits until the run has ended: "Exit" on Cancel, or the dialog closed.
  bool runToEnd() {
    return waitFor([&] { return result.has_value() || window->cancelButton()->text() == qtext(wizard::kTextExit); });
  }

  // The window and the core over `w`; unless the start failed, the window
  // is shown and its search run, as vsetup does.
  void open(Workstation& w, const std::function<void(wizard::InstallerOptions&)>& adjust = {}) {
    treeFilled = false;
    result.reset();
    window = std::make_unique<window::WizardWindow>();
    window->onFinish = [this](int r) { result = r; };
    window->onTreeFilled = [this] { treeFilled = true; };
    wizard::InstallerOptions options;
    options.programPath = w.programFolder() + "/vsetup";
    options.lockPollMs = 100;
    options.splitOutput = splitOutput();
    if (adjust) adjust(options);
    core = std::make_unique<wizard::Installer>(loop, *window, options);
    window->setCore(core.get());
    core->start();
    if (core->finished()) return;
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(loop.fireNow(wizard::Installer::kSearchTimer));
    ASSERT_TRUE(QTest::qWaitFor([&] { return treeFilled || core->finished().has_value(); }, 20000));
  }
  void close() {
    core.reset();
    window.reset();
  }

  window::SetTree* tree() { return window->tree(); }
  // A point of an item's row at x (tree viewport coordinates).
  QPoint rowPoint(int data, int x) {
    QRect r = tree()->visualItemRect(tree()->item(data));
    return QPoint(x, r.center().y());
  }
  void click(int data, int x) {
    tree()->scrollToItem(tree()->item(data));
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, rowPoint(data, x));
  }
  bool waitFor(const std::function<bool()>& done, int ms = 120000) { return QTest::qWaitFor(done, ms); }
  int setNumber(size_t index) {
    std::string name = fs::path(dist().sets[index].path).filename().string();
    for (int n : core->sets().numbers())
      if (platform::baseName(core->sets().at(n)->path()) == name) return n;
    return -1;
  }
  static QString qtext(int id) { return window::fromCp1251(wizard::text(id)); }

  FILE* splitOutput() {
    if (!splitOutput_) splitOutput_.reset(std::tmpfile());
    return splitOutput_.get();
  }

  window::QtEventLoop loop;
  std::unique_ptr<window::WizardWindow> window;
  std::unique_ptr<wizard::Installer> core;
  std::optional<int> result;
  bool treeFilled = false;
  BoxHand boxes;

 private:
  struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<FILE, FileCloser> splitOutput_;
};

}  // namespace veltra::test

// QStrings in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
