// Shared pieces of the window tests: the application object, a private home
// folder per test (settings file and secret key), a stand-in controller and
// helpers that answer modal dialogs without ever blocking.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gateway/core/controller_port.h"
#include "tests/support/fake_controller.h"
#include "tests/support/temp_folder.h"

namespace ui_test {

// A folder under $TMPDIR (or /tmp) that becomes the program's home and holds
// the secret-key folder; everything is put back and removed afterwards.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return folder_.path(); }  // ends in '/'
    std::string settings_path() const { return folder_.file("settings.txt"); }

  private:
    test_support::TempFolder folder_;
    std::optional<std::string> saved_config_;
};

// The stand-in controller of the session tests.
using test_support::ControllerLog;
using test_support::fake_controller_factory;

// Runs `action` on the first visible modal window of type T as soon as it
// appears (polled on the event loop, for at most five seconds, after which
// every such window is rejected so that no test can hang). Returns a flag
// that tells whether the action ran.
std::shared_ptr<bool> when_shown(const std::function<bool(QWidget*)>& matches,
                                 const std::function<void(QWidget*)>& action);

// Answers the next message box with `button`; the box's text is stored in
// `text` when given.
std::shared_ptr<bool> answer_message_box(QMessageBox::StandardButton button,
                                         QString* text = nullptr);

template <typename Dialog>
std::shared_ptr<bool> when_dialog_shown(const std::function<void(Dialog*)>& action) {
    return when_shown([](QWidget* w) { return qobject_cast<Dialog*>(w) != nullptr; },
                      [action](QWidget* w) { action(qobject_cast<Dialog*>(w)); });
}

// Delivers queued events until nothing is left.
void process_events();

// Every fixed text a window shows, sorted: its caption (prefixed "caption: "),
// label texts, group-box titles and button texts. Texts that change at run
// time (edits, lists) are not included.
QStringList fixed_texts(const QWidget* window);

}  // namespace ui_test
