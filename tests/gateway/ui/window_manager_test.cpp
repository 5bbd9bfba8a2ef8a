// The windows on a real X server with a window manager (started by
// run_under_window_manager.sh): what only a window manager decides, or what
// only shows when keys and clicks go through the real event path. Tab and
// Shift+Tab reach every control of each window, one stop per control;
// restoring from the notification area works from every state the window can
// be hidden or minimised in, and gives the window the focus; Enter and Escape
// never end the gateway by accident; Enter in a dialog's fields adds the row
// and a refused addition says why; the icon shows an outage of the real
// access-control server simulator; the events list keeps its newest 1000
// lines; the window reopens where it was closed; the archive's picture grows
// with its dialog.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QButtonGroup>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gateway/core/controller.h"
#include "gateway/demo/demo_mode.h"
#include "gateway/demo/simulator_paths.h"
#include "gateway/records/plate_archive.h"
#include "gateway/records/settings_file.h"
#include "gateway/ui/about_dialog.h"
#include "gateway/ui/archive_search_dialog.h"
#include "gateway/ui/dialog_settings.h"
#include "gateway/ui/dialog_settings_kiv.h"
#include "gateway/ui/main_window.h"
#include "platform/codepage.h"
#include "platform/ole_date.h"
#include "tests/gateway/ui/ui_test_support.h"

using namespace kiv2zolt;

namespace {

constexpr int kWaitMs = 10000;

// Runs an X client tool to its end (bounded) and returns what it printed.
QString run_tool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(kWaitMs)) {
        tool.kill();
        tool.waitForFinished(kWaitMs);
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return {};
    }
    EXPECT_EQ(tool.exitCode(), 0) << program.toStdString() << " "
                                  << arguments.join(' ').toStdString() << ": "
                                  << tool.readAllStandardError().toStdString();
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QString xdotool(const QStringList& arguments) {
    return run_tool(QStringLiteral("xdotool"), arguments);
}

QString window_id(const QWidget& w) {
    return QString::number(w.winId());
}

// The ICCCM state the window manager gives the window: "Normal", "Iconic",
// or "Withdrawn" (also when the property is gone).
QString wm_state(const QWidget& w) {
    const QString out = run_tool(QStringLiteral("xprop"),
                                 {QStringLiteral("-id"), window_id(w), QStringLiteral("WM_STATE")});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("window state: (\\w+)")).match(out);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("Withdrawn");
}

// Where the X server has the window's client area, on the screen.
QPoint x_position(const QWidget& w) {
    const QString out = xdotool({QStringLiteral("getwindowgeometry"), window_id(w)});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(out);
    return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint();
}

// Waits (bounded) until `condition` holds; false when it never did.
bool eventually(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, kWaitMs);
}

// Waits until the window manager has the window in `state`.
::testing::AssertionResult reaches_state(const QWidget& w, const QString& state) {
    if (eventually([&] { return wm_state(w) == state; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the window stayed " << wm_state(w).toStdString() << ", not " << state.toStdString();
}

void show_and_activate(QWidget& w) {
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, kWaitMs)) << "the window manager did not focus it";
}

// ---- Tab ----

// The control a focused widget stands for: a spin box for its edit, and the
// first button of a group of radio buttons for any of them (Tab stops at
// the group once, at the checked button; arrows choose within it).
QWidget* control_of(QWidget* w) {
    for (QWidget* p = w; p != nullptr; p = p->parentWidget()) {
        if (qobject_cast<QAbstractSpinBox*>(p)) return p;
    }
    if (auto* radio = qobject_cast<QRadioButton*>(w); radio != nullptr && radio->group()) {
        return radio->group()->buttons().constFirst();
    }
    return w;
}

// Every control of `window` that Tab should stop at once: shown, enabled,
// taking focus by Tab, not a part of a list or a field.
std::set<QWidget*> tab_stops(QWidget* window) {
    std::set<QWidget*> stops;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) {
            continue;
        }
        bool part = false;
        for (QWidget* p = w->parentWidget(); p != nullptr && p != window; p = p->parentWidget()) {
            part =
                part || qobject_cast<QAbstractScrollArea*>(p) || qobject_cast<QAbstractSpinBox*>(p);
        }
        if (!part) stops.insert(control_of(w));
    }
    return stops;
}

std::string names(const std::vector<QWidget*>& widgets) {
    std::string text;
    for (const QWidget* w : widgets) {
        text += (text.empty() ? "" : ", ") +
                (w != nullptr ? w->objectName().toStdString() : std::string("(none)"));
    }
    return text;
}

std::vector<QList<QModelIndex>> list_selections(QWidget* window) {
    std::vector<QList<QModelIndex>> selections;
    for (const QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
        selections.push_back(view->selectionModel()->selectedRows());
    }
    return selections;
}

struct TabCase {
    const char* name;
    // Makes the window, filled so that each list holds rows.
    std::function<std::shared_ptr<QWidget>(ui_test::TempHome&)> make;
};

void PrintTo(const TabCase& c, std::ostream* os) {
    *os << c.name;
}

class TabTest : public ::testing::TestWithParam<TabCase> {
  protected:
    ui_test::TempHome home_;
};

// Pressing Tab as many times as there are controls visits each once and
// comes back to the start; Shift+Tab the same backwards. A list that keeps
// Tab for itself, or a control left out of the order, breaks the round.
TEST_P(TabTest, TabAndShiftTabVisitEveryControlOnce) {
    const std::shared_ptr<QWidget> window = GetParam().make(home_);
    show_and_activate(*window);
    const std::set<QWidget*> stops = tab_stops(window.get());
    ASSERT_FALSE(stops.empty());
    const auto selections = list_selections(window.get());

    for (const Qt::KeyboardModifiers modifiers : {Qt::NoModifier, Qt::ShiftModifier}) {
        const char* key = modifiers ? "Shift+Tab" : "Tab";
        QWidget* start = control_of(QApplication::focusWidget());
        ASSERT_NE(start, nullptr);
        // Each press either stays in the control (a date field steps through
        // its day, month and year) or moves on; a round ends at the start.
        std::vector<QWidget*> visited;
        for (std::size_t press = 0; press < 4 * stops.size(); ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
            QWidget* now = control_of(QApplication::focusWidget());
            if (visited.empty() || visited.back() != now) visited.push_back(now);
            if (now == start && visited.size() > 1) break;
        }
        const std::set<QWidget*> reached(visited.begin(), visited.end());
        EXPECT_EQ(visited.back(), start) << key << " never came back: " << names(visited);
        EXPECT_EQ(reached, stops) << key << " went " << names(visited);
        EXPECT_EQ(visited.size(), stops.size())
            << key << " stopped more than once at a control: " << names(visited);
    }
    EXPECT_EQ(list_selections(window.get()), selections) << "Tab changed a list's selection";
    if (auto* main = dynamic_cast<ui::CKiv2ZoltDlg*>(window.get())) main->done(QDialog::Rejected);
}

std::vector<records::ZoltServer> zolt_servers{{"192.168.100.200", "operator", "secret", 3312}};
std::vector<records::AvtoChannelData> channels{{1, "1", 2, -1000}, {12, "104", 1, -1000}};
records::AdditionalSettings switches{true, true, 30, 500};
std::vector<records::KivServer> kiv_servers{{"192.168.100.201", "pw", 524288, 5001},
                                            {"192.168.100.202", "pw", 524288, 5001}};

double ole(int year, int month, int day, int hour, int minute, int second) {
    return platform::calendar_to_ole(
        platform::CalendarTime{year, month, day, hour, minute, second, 0});
}

// An archive with two plates, the first with a 4:3 picture.
void fill_archive(const ui_test::TempHome& home) {
    records::PlateArchive archive(home.path());
    const std::string plate = "А123ВС77";
    archive.save_text(1, ole(2026, 1, 30, 10, 0, 0), plate);
    archive.save_text(2, ole(2026, 1, 30, 11, 0, 0), plate);
    const std::vector<unsigned char> pixels(160 * 120 * 3, 120);
    archive.save_image(1, ole(2026, 1, 30, 10, 0, 0), plate, 160, 120, pixels,
                       static_cast<int>(pixels.size()));
}

// The archive dialog after a search over the whole archive, hits shown.
std::shared_ptr<ui::ArchiveSearchDialog> searched_archive(const ui_test::TempHome& home) {
    fill_archive(home);
    auto dialog = std::make_shared<ui::ArchiveSearchDialog>(home.path());
    QSignalSpy finished(dialog.get(), &ui::ArchiveSearchDialog::search_finished);
    dialog->start_search();
    EXPECT_TRUE(finished.count() > 0 || finished.wait(kWaitMs));
    return dialog;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, TabTest,
    ::testing::Values(
        TabCase{"MainWindow",
                [](ui_test::TempHome&) {
                    auto log = std::make_shared<ui_test::ControllerLog>();
                    auto window =
                        std::make_shared<ui::CKiv2ZoltDlg>(ui_test::fake_controller_factory(log));
                    window->log_utf8("первая строка");
                    window->log_utf8("вторая строка");
                    return std::shared_ptr<QWidget>(window);
                }},
        TabCase{"Settings",
                [](ui_test::TempHome&) {
                    return std::shared_ptr<QWidget>(
                        std::make_shared<ui::DialogSettings>(zolt_servers, channels, switches));
                }},
        TabCase{"VideoServers",
                [](ui_test::TempHome&) {
                    return std::shared_ptr<QWidget>(
                        std::make_shared<ui::DialogSettingsKIV>(kiv_servers));
                }},
        TabCase{"ArchiveSearch",
                [](ui_test::TempHome& home) {
                    auto dialog = searched_archive(home);
                    // The date fields take part once their switches are on.
                    dialog->findChild<QCheckBox*>("from_check")->setChecked(true);
                    dialog->findChild<QCheckBox*>("to_check")->setChecked(true);
                    return std::shared_ptr<QWidget>(dialog);
                }},
        TabCase{"About", [](ui_test::TempHome&) { return std::make_shared<ui::CAboutDlg>(); }}),
    [](const ::testing::TestParamInfo<TabCase>& info) { return std::string(info.param.name); });

// ---- the notification area ----

// Where the X server has the notification-area icon's window (embedded in
// the host, so only the server knows), or an empty rectangle.
QRect embedded_icon() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") != 0) {
            continue;
        }
        // Clicks reach it only once the host has mapped it.
        const QString map =
            run_tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window_id(*w)});
        if (!map.contains(QStringLiteral("IsViewable"))) return {};
        const QString out = xdotool({QStringLiteral("getwindowgeometry"), window_id(*w)});
        const QRegularExpressionMatch m =
            QRegularExpression(
                QStringLiteral("Position: (\\d+),(\\d+).*\\n.*Geometry: (\\d+)x(\\d+)"))
                .match(out);
        if (!m.hasMatch()) return {};
        const QRect r(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                      m.captured(4).toInt());
        // Until the host has taken it, the window stands at the origin.
        return r.topLeft() == QPoint(0, 0) ? QRect() : r;
    }
    return {};
}

// The host of the notification area, started and ended by the test.
class TrayHost {
  public:
    ~TrayHost() { stop(); }

    void start() {
        process_.start(
            QStringLiteral("trayer"),
            {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
             QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
             QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--heighttype"),
             QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("32"),
             QStringLiteral("--transparent"), QStringLiteral("false")});
        ASSERT_TRUE(process_.waitForStarted(kWaitMs));
        ASSERT_TRUE(eventually([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
            << "the notification area did not appear";
    }

    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(kWaitMs)) {
            process_.kill();
            process_.waitForFinished(kWaitMs);
        }
    }

  private:
    QProcess process_;
};

enum class Before { minimised_by_program, minimised_by_window_manager, shown };

struct TrayCase {
    const char* name;
    Before before;
    int clicks;  // on the icon
};

void PrintTo(const TrayCase& c, std::ostream* os) {
    *os << c.name;
}

class TrayTest : public ::testing::TestWithParam<TrayCase> {
  protected:
    void TearDown() override {
        if (window_) window_->done(QDialog::Rejected);
        window_.reset();
        tray_.stop();
        // The next case starts without a notification area.
        EXPECT_TRUE(eventually([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
    }

    ui_test::TempHome home_;
    TrayHost tray_;
    std::unique_ptr<ui::CKiv2ZoltDlg> window_;
};

// The window is minimised (or not) and brought back as an operator would,
// then hidden with "_" and restored with a click on the icon: it comes back
// shown, not minimised, where it stood.
TEST_P(TrayTest, RestoresShownAtItsPlace) {
    const TrayCase& c = GetParam();
    auto log = std::make_shared<ui_test::ControllerLog>();
    window_ = std::make_unique<ui::CKiv2ZoltDlg>(ui_test::fake_controller_factory(log));
    ui::CKiv2ZoltDlg& window = *window_;
    show_and_activate(window);
    auto* hide_button = window.findChild<QPushButton*>("button_hide_1023");
    ASSERT_NE(hide_button, nullptr);

    if (c.before != Before::shown) {
        if (c.before == Before::minimised_by_program) {
            // No notification area yet: "_" minimises.
            ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
            hide_button->click();
        } else {
            xdotool({QStringLiteral("windowminimize"), window_id(window)});
        }
        ASSERT_TRUE(reaches_state(window, QStringLiteral("Iconic")));
        // The operator brings it back through the window manager.
        xdotool({QStringLiteral("windowactivate"), window_id(window)});
        ASSERT_TRUE(reaches_state(window, QStringLiteral("Normal")));
    }
    tray_.start();
    ASSERT_TRUE(eventually([&] { return window.isActiveWindow(); }));
    const QPoint place = x_position(window);

    hide_button->click();
    ASSERT_TRUE(reaches_state(window, QStringLiteral("Withdrawn")));
    ASSERT_TRUE(window.tray_icon()->isVisible());
    // The host embeds the icon and may place it again as it lays itself
    // out; the X server tells where it is once two readings agree.
    QRect icon;
    ASSERT_TRUE(eventually([&] {
        const QRect now = embedded_icon();
        const bool settled = !now.isEmpty() && now == icon;
        icon = now;
        return settled;
    })) << "the icon was not embedded";
    // The server handles the move before the clicks (no --sync: that waits
    // for a movement, which never comes when the pointer is already there).
    xdotool({QStringLiteral("mousemove"), QString::number(icon.center().x()),
             QString::number(icon.center().y()), QStringLiteral("click"),
             QStringLiteral("--repeat"), QString::number(c.clicks), QStringLiteral("--delay"),
             QStringLiteral("100"), QStringLiteral("1")});

    EXPECT_TRUE(reaches_state(window, QStringLiteral("Normal")));
    EXPECT_TRUE(eventually([&] { return window.isVisible() && !window.isMinimized(); }));
    EXPECT_TRUE(eventually([&] { return x_position(window) == place; }))
        << "at " << x_position(window).x() << "," << x_position(window).y() << ", was at "
        << place.x() << "," << place.y();
    EXPECT_FALSE(window.tray_icon()->isVisible());
    // The operator can type at once.
    EXPECT_TRUE(eventually([&] { return window.isActiveWindow(); }))
        << "the window came back without the focus";
}

INSTANTIATE_TEST_SUITE_P(
    States, TrayTest,
    ::testing::Values(TrayCase{"HiddenOneClick", Before::shown, 1},
                      TrayCase{"HiddenDoubleClick", Before::shown, 2},
                      TrayCase{"MinimisedByProgram", Before::minimised_by_program, 2},
                      TrayCase{"MinimisedByWindowManager", Before::minimised_by_window_manager, 2}),
    [](const ::testing::TestParamInfo<TrayCase>& info) { return std::string(info.param.name); });

// ---- keys that must not end the gateway, and the dialogs' fields ----

// Counts the keys the application receives, so that a test knows a key sent
// through the X server has arrived.
class KeyCounter : public QObject {
  public:
    KeyCounter() { QApplication::instance()->installEventFilter(this); }
    int count(int key) const {
        return static_cast<int>(std::count(keys_.begin(), keys_.end(), key));
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A key press reaches the window and each parent on its way: count
        // the one the focus widget receives.
        if (event->type() == QEvent::KeyPress && watched == QApplication::focusWidget()) {
            keys_.push_back(static_cast<QKeyEvent*>(event)->key());
        }
        return false;
    }

  private:
    std::vector<int> keys_;
};

QString key(const char* name) {
    return xdotool({QStringLiteral("key"), QString::fromLatin1(name)});
}

// Enter right after the start, and Escape then Enter, as an operator might
// press them: the gateway keeps running with its window shown.
TEST(KeysTest, EnterAndEscapeThenEnterLeaveTheGatewayRunning) {
    ui_test::TempHome home;
    // No notification area: "_" would minimise the window, which the window
    // manager's state shows.
    auto log = std::make_shared<ui_test::ControllerLog>();
    ui::CKiv2ZoltDlg window(ui_test::fake_controller_factory(log));
    QSignalSpy finished(&window, &QDialog::finished);
    show_and_activate(window);
    KeyCounter keys;

    key("Return");
    ASSERT_TRUE(eventually([&] { return keys.count(Qt::Key_Return) == 1; }));
    EXPECT_EQ(wm_state(window), "Normal");

    // The question opens; Enter answers it with its default.
    QString question;
    auto answered = ui_test::when_shown(
        [](QWidget* w) { return w->objectName() == "exit_confirmation"; },
        [&](QWidget* box) {
            auto* message = qobject_cast<QMessageBox*>(box);
            question = message->text();
            // A window manager may not focus a new window
            // at once; a box left open would hold the test.
            if (!QTest::qWaitForWindowActive(box, kWaitMs)) {
                box->activateWindow();
            }
            if (!QTest::qWaitForWindowActive(box, kWaitMs)) {
                ADD_FAILURE() << "the exit question was never focused";
                message->done(QMessageBox::No);
                return;
            }
            // The key goes where the X server's focus is,
            // which may follow Qt's a little later.
            eventually([&] {
                return xdotool({QStringLiteral("getwindowfocus")}).trimmed() == window_id(*box);
            });
            key("Return");
            QTimer::singleShot(kWaitMs, message, [message] {
                if (!message->isVisible()) return;
                ADD_FAILURE() << "Enter did not answer the exit question";
                message->done(QMessageBox::No);
            });
        });
    key("Escape");
    ASSERT_TRUE(eventually([&] { return *answered && keys.count(Qt::Key_Return) == 2; }));
    EXPECT_TRUE(question.startsWith("Пожалуйста, подтвердите выход из программы."));
    EXPECT_TRUE(eventually([&] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(window.has_controller());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(wm_state(window), "Normal");
    window.done(QDialog::Rejected);
}

// Enter in the password field adds the server the operator typed; the
// dialog stays open. "Добавить" clicked with nothing typed says why it
// refuses.
TEST(KeysTest, EnterInThePasswordFieldAddsAndARefusalSaysWhy) {
    std::vector<records::KivServer> servers = kiv_servers;
    ui::DialogSettingsKIV dialog(servers);
    QSignalSpy finished(&dialog, &QDialog::finished);
    show_and_activate(dialog);
    auto* list = dialog.findChild<QTableWidget*>("server_list_1018");
    auto* password = dialog.findChild<QLineEdit*>("password_1020");
    dialog.findChild<QLineEdit*>("address_1017")->setText("10.1.1.1");
    password->setFocus();
    ASSERT_TRUE(eventually([&] { return password->hasFocus(); }));
    xdotool({QStringLiteral("type"), QStringLiteral("secret")});
    key("Return");
    ASSERT_TRUE(eventually([&] { return list->rowCount() == 3; }));
    EXPECT_EQ(dialog.working_servers().back(),
              (records::KivServer{"10.1.1.1", "secret", 524288, 5001}));
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(dialog.isVisible());

    dialog.findChild<QLineEdit*>("address_1017")->clear();
    auto* add = dialog.findChild<QPushButton*>("button_add_1021");
    const QPoint centre = add->mapToGlobal(add->rect().center());
    xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
             QStringLiteral("click"), QStringLiteral("1")});
    QMessageBox* refusal = nullptr;
    ASSERT_TRUE(eventually([&] {
        refusal = dialog.findChild<QMessageBox*>("add_refused");
        return refusal != nullptr && refusal->isVisible();
    })) << "no reason was shown";
    EXPECT_EQ(refusal->text(), "Введите адрес сервера.");
    EXPECT_EQ(list->rowCount(), 3);
    refusal->button(QMessageBox::Ok)->click();
    dialog.reject();
}

// ---- an outage of the access-control server, from the notification area ----

// The access-control server simulator of this test, on a free port.
class ZoltSimulator {
  public:
    ~ZoltSimulator() { stop(); }

    // The port it listens on, or 0.
    int start(const std::string& program, const records::ZoltServer& server) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZOLT_SIM_PASS"),
                           QString::fromStdString(server.user_pass));
        process_.setProcessEnvironment(environment);
        process_.start(QString::fromStdString(program),
                       {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--user"),
                        QString::fromStdString(server.user_name)});
        if (!eventually([&] { return process_.canReadLine(); })) return 0;
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"))
                .match(QString::fromUtf8(process_.readLine()));
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    }

    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(kWaitMs)) {
            process_.kill();
            process_.waitForFinished(kWaitMs);
        }
    }

  private:
    QProcess process_;
};

// The screen where the icon is embedded, as the operator sees it.
QImage icon_on_screen() {
    QRect icon;
    if (!eventually([&] {
            const QRect now = embedded_icon();
            const bool settled = !now.isEmpty() && now == icon;
            icon = now;
            return settled;
        })) {
        return {};
    }
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, icon.x(), icon.y(), icon.width(), icon.height())
        .toImage();
}

// The gateway runs against the simulators (the demonstration's set-up, with
// an access-control server simulator of the test's own); with the window in
// the notification area the simulator stops: the icon changes on the screen,
// its tooltip says what is down, and one notification comes.
TEST(TrayOutageTest, StoppingTheAccessControlSimulatorShowsOnTheIcon) {
    const char* build = std::getenv("KIV_TEST_BINARY_DIR");
    ASSERT_NE(build, nullptr);
    const std::string bin = std::string(build) + "/bin/";
    const std::string simulator = demo::find_simulator("zolt-server-sim", bin);
    if (simulator.empty()) GTEST_SKIP() << "zolt-server-sim is not built";
    ui_test::TempHome home;
    qputenv("KIV_SIM_INTERVAL_MS", "300");  // plates often: a delivery finds the outage
    core::GatewayOptions options;
    options.demo = true;
    options.home = home.path();
    auto demo = demo::DemoMode::start(options, bin);
    ASSERT_TRUE(demo.ok()) << demo.status().reason();

    records::SettingsFile settings;
    settings.open(home.settings_path());
    std::vector<records::ZoltServer> zolt = settings.load_zolt_servers();
    ASSERT_FALSE(zolt.empty());
    ZoltSimulator access_control;
    const int port = access_control.start(simulator, zolt.front());
    ASSERT_NE(port, 0) << "the simulator did not start";
    zolt.front().port = port;
    ASSERT_TRUE(settings.save_zolt_servers(zolt));

    TrayHost tray;
    tray.start();
    controller::ControllerOptions controller_options;
    controller_options.sdk_path = options.sdk;
    controller_options.archive_root = home.path();
    ui::CKiv2ZoltDlg window(controller::real_controller_factory(controller_options));
    QSignalSpy notified(&window, &ui::CKiv2ZoltDlg::outage_notified);
    show_and_activate(window);
    ASSERT_TRUE(eventually([&] { return window.tray_icon()->toolTip() == "KIV To Zolt"; }))
        << "the links did not come up: " << window.tray_icon()->toolTip().toStdString();

    window.findChild<QPushButton*>("button_hide_1023")->click();
    ASSERT_TRUE(reaches_state(window, QStringLiteral("Withdrawn")));
    const QImage before = icon_on_screen();
    ASSERT_FALSE(before.isNull()) << "the icon was not embedded";

    access_control.stop();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.tray_icon()->toolTip() == "KIV To Zolt\nСервер Zolt отключен."; },
        3 * kWaitMs))
        << window.tray_icon()->toolTip().toStdString();
    EXPECT_TRUE(eventually([&] { return icon_on_screen() != before; }))
        << "the icon looks as before";
    ASSERT_EQ(notified.count(), 1);
    EXPECT_EQ(notified[0][0].toString(), "Сервер Zolt отключен.");
    window.done(QDialog::Rejected);
    qunsetenv("KIV_SIM_INTERVAL_MS");
}

// ---- the events list and the window's place ----

// 1001 lines leave the newest 1000 on screen: the first has gone.
TEST(EventsListTest, KeepsTheNewest1000Lines) {
    ui_test::TempHome home;
    auto log = std::make_shared<ui_test::ControllerLog>();
    ui::CKiv2ZoltDlg window(ui_test::fake_controller_factory(log));
    show_and_activate(window);
    for (int i = 1; i <= 1001; ++i) window.log_utf8("строка " + std::to_string(i));
    auto* list = window.findChild<QListWidget*>("events_list_1026");
    ASSERT_TRUE(eventually([&] {
        return list->count() == 1000 && list->item(999)->text().endsWith(" - строка 1001");
    }));
    EXPECT_TRUE(list->item(0)->text().endsWith(" - строка 2"));
    window.done(QDialog::Rejected);
}

// The window moved by the window manager and closed comes back there, with
// the size it had.
TEST(PlacementTest, AWindowMovedAndClosedReopensAtItsPlace) {
    ui_test::TempHome home;
    auto log = std::make_shared<ui_test::ControllerLog>();
    QRect frame;
    {
        ui::CKiv2ZoltDlg window(ui_test::fake_controller_factory(log));
        show_and_activate(window);
        xdotool({QStringLiteral("windowsize"), window_id(window),
                 QString::number(window.width() + 120), QString::number(window.height() + 80)});
        xdotool({QStringLiteral("windowmove"), window_id(window), QStringLiteral("333"),
                 QStringLiteral("222")});
        ASSERT_TRUE(eventually([&] {
            return window.frameGeometry().topLeft() != QPoint(0, 0) &&
                   window.width() == window.minimumWidth() + 120 && x_position(window).x() >= 333 &&
                   x_position(window).x() < 353;
        }));
        frame = window.frameGeometry();
        window.done(QDialog::Rejected);
    }
    ui::CKiv2ZoltDlg window(ui_test::fake_controller_factory(log));
    show_and_activate(window);
    EXPECT_TRUE(eventually([&] { return window.frameGeometry() == frame; }))
        << "at " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "x" << window.frameGeometry().height() << ", was at "
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    window.done(QDialog::Rejected);
}

// ---- the archive's picture ----

// The window manager enlarges the dialog; the picture grows with the room
// it is given and keeps its 4:3 shape.
TEST(ArchivePictureTest, GrowsWithTheDialog) {
    ui_test::TempHome home;
    const std::shared_ptr<ui::ArchiveSearchDialog> dialog = searched_archive(home);
    show_and_activate(*dialog);
    ASSERT_FALSE(dialog->shown_picture().isEmpty());
    auto* label = dialog->findChild<QLabel*>("picture_label");
    const QSize before = label->pixmap().size();
    ASSERT_FALSE(before.isEmpty());

    xdotool({QStringLiteral("windowsize"), window_id(*dialog), QStringLiteral("1600"),
             QStringLiteral("950")});
    ASSERT_TRUE(eventually([&] { return dialog->size() == QSize(1600, 950); }));
    EXPECT_TRUE(eventually([&] { return label->pixmap().width() > before.width() * 3 / 2; }))
        << "the picture stayed " << label->pixmap().width() << "x" << label->pixmap().height();
    const QSize after = label->pixmap().size();
    EXPECT_NEAR(after.width() * 3.0 / after.height(), 4.0, 0.05)
        << after.width() << "x" << after.height();
    const QSize room = label->contentsRect().size();
    EXPECT_TRUE(after.width() == room.width() || after.height() == room.height())
        << "the picture " << after.width() << "x" << after.height() << " does not fill "
        << room.width() << "x" << room.height();
}

}  // namespace
