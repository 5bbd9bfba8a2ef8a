#include "tests/gateway/ui/ui_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "gateway/ui/qt_translations.h"
#include "platform/program_paths.h"

using namespace kiv2zolt;

namespace ui_test {

namespace {

// One application object for the whole test program, made before the first
// test and destroyed after the last.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_ui";
        static char* argv[] = {name, nullptr};
        // Real widgets, never a real screen: results do not depend on a
        // display or a desktop, and no window appears while tests run. Only
        // the window-manager tests, started on a display of their own by
        // run_under_window_manager.sh, keep the platform they are given, and
        // so does an offscreen platform given with its options (the layout
        // test's screen size).
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        const bool offscreen_given =
            platform != nullptr && std::string_view(platform).starts_with("offscreen");
        if (std::getenv("KIV_TEST_WINDOW_MANAGER") == nullptr && !offscreen_given) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        app_ = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Kiv2Zolt"));
        QApplication::setQuitOnLastWindowClosed(false);
        // As the program does: Qt's own texts in Russian.
        ui::install_qt_translations();
    }
    void TearDown() override { app_.reset(); }

  private:
    std::unique_ptr<QApplication> app_;
};

const auto* const qt_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

TempHome::TempHome() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_config_ = old;
    setenv("XDG_CONFIG_HOME", (path() + "config").c_str(), 1);
    platform::set_home_override(path());
}

TempHome::~TempHome() {
    platform::set_home_override("");
    if (saved_config_) {
        setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

std::shared_ptr<bool> when_shown(const std::function<bool(QWidget*)>& matches,
                                 const std::function<void(QWidget*)>& action) {
    auto done = std::make_shared<bool>(false);
    auto* timer = new QTimer(QCoreApplication::instance());
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && matches(w)) {
                timer->stop();
                timer->deleteLater();
                *done = true;
                action(w);
                return;
            }
        }
        if (clock->elapsed() > 5000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "the expected dialog did not appear";
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(w);
                    dialog && dialog->isVisible() && dialog->isModal()) {
                    dialog->done(QDialog::Rejected);
                }
            }
        }
    });
    timer->start();
    return done;
}

std::shared_ptr<bool> answer_message_box(QMessageBox::StandardButton button, QString* text) {
    return when_dialog_shown<QMessageBox>([button, text](QMessageBox* box) {
        if (text != nullptr) *text = box->text();
        QAbstractButton* b = box->button(button);
        ASSERT_NE(b, nullptr);
        b->click();
    });
}

void process_events() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QStringList fixed_texts(const QWidget* window) {
    QStringList texts{QStringLiteral("caption: ") + window->windowTitle()};
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) texts << label->text();
    }
    for (const QGroupBox* group : window->findChildren<QGroupBox*>()) {
        if (!group->title().isEmpty()) texts << group->title();
    }
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->text().isEmpty()) texts << button->text();  // not a list's corner
    }
    texts.sort();
    return texts;
}

}  // namespace ui_test
