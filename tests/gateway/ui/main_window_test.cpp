/*
 * Drives the main window through its own widgets, tray icon and dialogs, against a fake controller
 * that shares a log with the test. A test sets the states the fake reports, or prepares files in a
 * temporary home, then calls the window or clicks, and afterwards reads the log, the widgets and
 * the settings file. Plates handed over reach the widgets only once the event loop runs, so
 * process_events stands between an action and the checks on it. Modal dialogs hold up the call
 * that opens them, so the reaction to a dialog is registered before the action that shows it.
 */
#include "gateway/ui/main_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>

#include "gateway/records/settings_file.h"
#include "gateway/ui/about_dialog.h"
#include "gateway/ui/dialog_settings.h"
#include "gateway/ui/dialog_settings_kiv.h"
#include "gateway/ui/resources.h"
#include "platform/ole_date.h"
#include "platform/program_paths.h"
#include "tests/gateway/ui/ui_test_support.h"
#include "tests/support/ole_time.h"

using namespace kiv2zolt;

namespace {

using ui_test::process_events;

using test_support::ole;

// Gives each test a shown window with its own settings and its own controller log. The window is
// made in SetUp and not as a member initializer, because the settings it reads while starting must
// be on disk first.
class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An access-control server, so that the start adds no line of its own.
        records::SettingsFile settings;
        // The path leads into the temporary home because home_ is constructed before SetUp runs.
        settings.open(platform::settings_path());
        ASSERT_TRUE(settings.save_zolt_servers({{"127.0.0.1", "op", "pw", 3312}}));
        // The log is shared with the factory, so it outlives the controller and its destroyed flag
        // can still be read after the window has let the controller go.
        window_ = std::make_unique<ui::CKiv2ZoltDlg>(ui_test::fake_controller_factory(log_));
        window_->show();
        // Controls are found by object name, so renaming one in the window breaks these tests at
        // run time, not at build time. A fatal failure here keeps the test body from running,
        // which lets the tests use both pointers unchecked.
        events_ = window_->findChild<QListWidget*>("events_list_1026");
        plate_text_ = window_->findChild<QLineEdit*>("plate_text_1005");
        ASSERT_NE(events_, nullptr);
        ASSERT_NE(plate_text_, nullptr);
    }
    void TearDown() override {
        // The window is null when saving the settings failed in SetUp, since TearDown runs even
        // then. Ending the dialog first sends it through its normal way out before it is
        // destroyed; a test that has ended it already gets here a second time.
        if (window_) window_->done(QDialog::Rejected);
        window_.reset();
        // Whatever is still queued runs now, while home_ and log_ exist, and does not leak into
        // the next test.
        process_events();
    }

    QStringList lines() const {
        QStringList texts;
        for (int i = 0; i < events_->count(); ++i) texts << events_->item(i)->text();
        return texts;
    }
    // The events-list lines without their time stamps.
    QStringList texts() const {
        // "[01/01/2024, 10:20:30] - Привет" becomes "Привет". A line without a stamp fails the
        // test but is still returned whole, so the comparison in the caller shows what it was.
        QStringList result;
        static const QRegularExpression stamp(
            QStringLiteral(R"(^\[\d\d/\d\d/\d\d\d\d, \d\d:\d\d:\d\d\] - )"));
        for (const QString& line : lines()) {
            EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
            result << QString(line).remove(stamp);
        }
        return result;
    }
    // QPixmap has no comparison of its own; as a QImage the picture is compared by its pixels. The
    // name must be that of a label in the window.
    QImage status_image(const char* name) const {
        return window_->findChild<QLabel*>(name)->pixmap().toImage();
    }
    // The click runs the button's directly connected slots before it returns, so a dialog opened
    // there has to be answered by a reaction set up earlier.
    void click(const char* name) { window_->findChild<QPushButton*>(name)->click(); }

    // Declared first, so it is destroyed last: the settings location stays valid while the window
    // and the log go.
    ui_test::TempHome home_;
    std::shared_ptr<ui_test::ControllerLog> log_ = std::make_shared<ui_test::ControllerLog>();
    std::unique_ptr<ui::CKiv2ZoltDlg> window_;
    // Owned by the window; both pointers are dead once window_ is reset.
    QListWidget* events_ = nullptr;
    QLineEdit* plate_text_ = nullptr;
};

TEST_F(MainWindowTest, StartsWithBothConnectionsDownAndAppliesTheSettings) {
    EXPECT_EQ(window_->windowTitle(), "Kiv2Zolt, интеграция KIV - Kemra (Зольт)");
    // No events have been run by the test yet, so these calls come from constructing and showing
    // the window. The one apply_settings is the base the settings tests count from: 2 after a
    // save, still 1 after a cancel.
    EXPECT_EQ(log_->created, 1);
    EXPECT_EQ(log_->apply_settings, 1);
    EXPECT_EQ(status_image("status_kiv_1024"), ui::disconnected_picture().toImage());
    EXPECT_EQ(status_image("status_zolt_1025"), ui::disconnected_picture().toImage());
    EXPECT_EQ(events_->count(), 0);
}

TEST_F(MainWindowTest, FixedTextsOfTheWindowTheIconAndTheAboutBox) {
    QStringList window_texts{"caption: Kiv2Zolt, интеграция KIV - Kemra (Зольт)",
                             "Подключение",
                             "KIV",
                             "Zolt",
                             "Последний распознанный номер:",
                             "События:",
                             "Архив",
                             "Сервера KIV",
                             "Настройки",
                             "_",
                             "Выход"};
    // The helper's list is compared as sorted text, so the order in which the controls were
    // created does not matter. The title takes part with "caption: " before it.
    window_texts.sort();
    EXPECT_EQ(ui_test::fixed_texts(window_.get()), window_texts);
    // Both connections are down until the first poll finds them up.
    EXPECT_EQ(window_->tray_icon()->toolTip(),
              "KIV To Zolt\nСервер Zolt отключен.\nСервер KIV отключен.");
    EXPECT_FALSE(window_->tray_icon()->icon().isNull());

    // "_" and the two lights say what they are.
    EXPECT_EQ(window_->findChild<QPushButton*>("button_hide_1023")->toolTip(),
              "Свернуть в область уведомлений");
    EXPECT_EQ(window_->findChild<QLabel*>("status_kiv_1024")->toolTip(),
              "Сервера KIV: нет подключения");
    EXPECT_EQ(window_->findChild<QLabel*>("status_zolt_1025")->toolTip(),
              "Сервер «Зольт»: нет подключения");

    // Never shown: its texts must be complete after construction alone.
    ui::CAboutDlg about;
    // KIV_VERSION must be a string literal macro, because it is joined to the text before it by
    // literal concatenation.
    QStringList about_texts{"caption: О программе", "Kiv2Zolt, интеграция KIV - Kemra (Зольт)",
                            "Версия " KIV_VERSION, "OK"};
    about_texts.sort();
    EXPECT_EQ(ui_test::fixed_texts(&about), about_texts);
}

TEST_F(MainWindowTest, VideoServersConnectOnceShortlyAfterStart) {
    // The start itself must not connect; that is left to the event loop.
    EXPECT_EQ(log_->connect_video_servers, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return log_->connect_video_servers == 1; }, 3000));
    // Gives a timer that repeats the chance to fire again, so that "once" is really tested.
    QTest::qWait(250);
    EXPECT_EQ(log_->connect_video_servers, 1);
}

TEST_F(MainWindowTest, PlateHandOverShowsTheCaptionAndAddsALine) {
    // An OLE date counts days, with the time as a fraction: this moment is about 44260.5883, as
    // 14:07:09 is 50829 of 86400 seconds. The fraction is not exact in binary, so a conversion
    // that cut it off instead of rounding could show 14:07:08.
    window_->show_plate(7, ole(2021, 3, 5, 14, 7, 9), "A123BC");
    EXPECT_EQ(plate_text_->text(), "");  // only on the window's thread, later
    process_events();
    EXPECT_EQ(plate_text_->text(), "05.03.2021 14:07:09   К. 7   A123BC");
    EXPECT_EQ(texts(), QStringList{"Камера: 7, Номер: A123BC"});
}

TEST_F(MainWindowTest, CyrillicPlateTextIsShown) {
    // The plate's letters are Cyrillic, though they look like the Latin ones used in the test
    // above. Retyping them in Latin would leave nothing of this check. The date has a day above
    // 12, so swapped day and month would show.
    window_->show_plate(3, ole(2024, 12, 31, 23, 59, 58), "А777ВС");
    process_events();
    EXPECT_EQ(plate_text_->text(), "31.12.2024 23:59:58   К. 3   А777ВС");
    EXPECT_EQ(texts(), QStringList{"Камера: 3, Номер: А777ВС"});
}

TEST_F(MainWindowTest, TwoHandOversBeforeTheLoopRunsShowTheSecondPlateTwice) {
    const double time = ole(2022, 1, 2, 3, 4, 5);
    // The window keeps one plate, not a queue of them. Each call asks for one update, but both
    // updates run after the second call has replaced the plate, so camera 2 is read twice: two
    // lines in the list, and FIRST is lost.
    window_->show_plate(1, time, "FIRST");
    window_->show_plate(2, time, "SECOND");
    process_events();
    EXPECT_EQ(plate_text_->text(), "02.01.2022 03:04:05   К. 2   SECOND");
    EXPECT_EQ(texts(), (QStringList{"Камера: 2, Номер: SECOND", "Камера: 2, Номер: SECOND"}));
}

TEST_F(MainWindowTest, HandOversWithoutCameraDateOrPlateChangeNothing) {
    const double time = ole(2022, 1, 2, 3, 4, 5);
    // Zero is the boundary: cameras count from 1. Events run after each hand-over because a later
    // one replaces an earlier one that is still waiting, which would hide a wrongly accepted
    // plate.
    window_->show_plate(0, time, "P");
    process_events();
    window_->show_plate(-4, time, "P");
    process_events();
    // NaN stands for a date that is missing; it compares false with everything, itself included,
    // so a plain range check can let it through.
    window_->show_plate(1, std::nan(""), "P");
    process_events();
    window_->show_plate(1, time, "");
    process_events();
    EXPECT_EQ(plate_text_->text(), "");
    EXPECT_EQ(events_->count(), 0);
}

TEST_F(MainWindowTest, MessagesForTheOperatorGoToTheEventsList) {
    window_->show_message("Привет");
    process_events();
    EXPECT_EQ(texts(), QStringList{"Привет"});
}

TEST_F(MainWindowTest, EventsListKeepsTheNewest1000Lines) {
    window_->hide();  // the list works the same while hidden, and faster
    for (int i = 1; i <= 1001; ++i) window_->log_utf8("line " + std::to_string(i));
    process_events();
    ASSERT_EQ(events_->count(), 1000);
    EXPECT_TRUE(events_->item(0)->text().endsWith(" - line 2"));
    EXPECT_TRUE(events_->item(999)->text().endsWith(" - line 1001"));
    // The newest line is the current one. In a full list its row stays 999, although each new line
    // removes a row above it.
    EXPECT_EQ(events_->currentRow(), 999);
    window_->log_utf8("line 1002");
    process_events();
    ASSERT_EQ(events_->count(), 1000);
    EXPECT_TRUE(events_->item(0)->text().endsWith(" - line 3"));
    EXPECT_EQ(events_->currentRow(), 999);
}

// New lines pull the list to the bottom only while the operator looks at the
// newest; a list scrolled up keeps its lines on screen, also while the oldest
// leave.
TEST_F(MainWindowTest, EventsListStaysWhereTheOperatorScrolled) {
    // Fills the list exactly to its limit, so each further line also removes the oldest, which is
    // the harder case for keeping the view still.
    for (int i = 1; i <= 1000; ++i) window_->log_utf8("line " + std::to_string(i));
    process_events();
    QScrollBar* bar = events_->verticalScrollBar();
    // Without a scroll range, value and maximum would both be 0 and the comparisons below would
    // prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    events_->scrollToItem(events_->item(500), QAbstractItemView::PositionAtTop);
    process_events();
    const QString top = events_->itemAt(0, 0)->text();
    // Three rows leave at the top, so the text that was in row 500 is now in row 497. The scroll
    // position has to move back with it for the same text to stay first in view.
    for (int i = 1; i <= 3; ++i) window_->log_utf8("more " + std::to_string(i));
    process_events();
    EXPECT_EQ(events_->count(), 1000);
    EXPECT_EQ(events_->itemAt(0, 0)->text(), top);
    EXPECT_LT(bar->value(), bar->maximum());

    events_->scrollToBottom();
    process_events();
    window_->log_utf8("at the bottom again");
    process_events();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(events_->currentRow(), 999);
}

// The main window grows (its design size is the smallest); the events list
// takes the room and the buttons keep to the right and bottom edges.
TEST_F(MainWindowTest, GrowsWithTheEventsList) {
    const QSize design = window_->minimumSize();
    // The fresh settings hold no window placement, so the window opens at its design size.
    EXPECT_EQ(window_->size(), design);
    EXPECT_TRUE(window_->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    const QRect list = events_->geometry();
    auto* exit = window_->findChild<QPushButton*>("button_exit_1");
    auto* settings = window_->findChild<QPushButton*>("button_settings_1002");
    const QRect exit_at = exit->geometry();
    const QRect settings_at = settings->geometry();
    const QRect picture = window_->findChild<QWidget*>("picture_1000")->geometry();

    // Different amounts for width and height show which edge a control follows: the list takes
    // both, the exit button moves by both, the settings button moves only sideways and the picture
    // stays put.
    window_->resize(design + QSize(300, 200));
    EXPECT_EQ(events_->geometry(), list.adjusted(0, 0, 300, 200));
    EXPECT_EQ(exit->geometry(), exit_at.translated(300, 200));
    EXPECT_EQ(settings->geometry(), settings_at.translated(300, 0));
    EXPECT_EQ(window_->findChild<QWidget*>("picture_1000")->geometry(), picture);
    // Qt holds a resize to the minimum size, so asking for less ends at the design size.
    window_->resize(design - QSize(100, 100));
    EXPECT_EQ(window_->size(), design);
}

// The connections as the icon and the KIV light show them: which video
// servers are down, and the access-control server.
TEST_F(MainWindowTest, IconAndLightsTellWhatIsDown) {
    // Icons cannot be compared directly, so both sides are drawn at the same size and compared as
    // images.
    const auto icon_image = [](const QIcon& icon) { return icon.pixmap(32).toImage(); };
    const QImage normal = icon_image(ui::notification_icon());
    const QImage alert = icon_image(ui::notification_alert_icon());
    // If the two icons looked alike, the icon checks below would pass whatever the window chose.
    ASSERT_NE(normal, alert);
    auto* kiv = window_->findChild<QLabel*>("status_kiv_1024");
    // The light depends on two things: video_up false gives the disconnected picture; true gives
    // the connected one if the list of servers down is empty, and the partly connected one if not.
    // With one address the icon's text is singular, with two it is plural. Anything down, video or
    // link, calls for the alert icon. The cases run on one window, so each starts from the state
    // the last one left.
    const struct {
        const char* name;
        bool video_up, link_up;
        std::vector<std::string> down;
        QImage light;
        const char* light_tip;
        const char* icon_tip;
    } cases[] = {
        {"all_up",
         true,
         true,
         {},
         ui::connected_picture().toImage(),
         "Сервера KIV: подключено",
         "KIV To Zolt"},
        {"one_of_two_down",
         true,
         true,
         {"10.0.0.5:5002"},
         ui::partly_connected_picture().toImage(),
         "Сервера KIV: подключены не все; отключены: 10.0.0.5:5002",
         "KIV To Zolt\nСервер KIV отключен: 10.0.0.5:5002"},
        {"link_down",
         true,
         false,
         {},
         ui::connected_picture().toImage(),
         "Сервера KIV: подключено",
         "KIV To Zolt\nСервер Zolt отключен."},
        {"all_down",
         false,
         false,
         {"10.0.0.4:5001", "10.0.0.5:5002"},
         ui::disconnected_picture().toImage(),
         "Сервера KIV: нет подключения",
         "KIV To Zolt\nСервер Zolt отключен.\nСервера KIV отключены: 10.0.0.4:5001, "
         "10.0.0.5:5002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_->video_up = c.video_up;
        log_->link_up = c.link_up;
        log_->video_down = c.down;
        window_->poll_status();
        process_events();
        EXPECT_EQ(kiv->pixmap().toImage(), c.light);
        EXPECT_EQ(kiv->toolTip(), c.light_tip);
        EXPECT_EQ(window_->tray_icon()->toolTip(), c.icon_tip);
        EXPECT_EQ(icon_image(window_->tray_icon()->icon()),
                  std::string(c.name) == "all_up" ? normal : alert);
    }
    // Makes sure the "one_of_two_down" case could not pass with the plain connected picture.
    EXPECT_NE(ui::partly_connected_picture().toImage(), ui::connected_picture().toImage());
}

// While the window is hidden, the start of each outage is told once through
// the icon; the start of the program (both down) and a shown window are not.
TEST_F(MainWindowTest, EachOutageIsNotifiedOnce) {
    QSignalSpy notified(window_.get(), &ui::CKiv2ZoltDlg::outage_notified);
    window_->hide();
    window_->tray_icon()->show();  // as "_" does where there is a notification area
    const auto poll = [&](bool video_up, bool link_up, std::vector<std::string> down) {
        log_->video_up = video_up;
        log_->link_up = link_up;
        log_->video_down = std::move(down);
        window_->poll_status();
        process_events();
    };
    // The window takes both connections to be down when it starts, so this poll is no change.
    poll(false, false, {"10.0.0.4:5001"});  // down from the start: nothing
    poll(true, true, {});
    EXPECT_EQ(notified.count(), 0);
    poll(true, false, {});
    // The same state again: the outage goes on and must not be told a second time.
    poll(true, false, {});
    ASSERT_EQ(notified.count(), 1);
    EXPECT_EQ(notified[0][0].toString(), "Сервер Zolt отключен.");
    // An outage of the video servers begins with the first server down, even though video_up is
    // still true.
    poll(true, true, {"10.0.0.4:5001"});  // the link is back, one video server went
    ASSERT_EQ(notified.count(), 2);
    EXPECT_EQ(notified[1][0].toString(), "Сервер KIV отключен: 10.0.0.4:5001");
    // The list grows from one server to two, but that outage has already been told, so only the
    // link is named.
    poll(false, false, {"10.0.0.4:5001", "10.0.0.5:5002"});  // the video outage goes on
    ASSERT_EQ(notified.count(), 3);
    EXPECT_EQ(notified[2][0].toString(), "Сервер Zolt отключен.");

    // Ends both outages, so the link failure below is a new one. It stays silent because the
    // window is shown, not because it was told before.
    poll(true, true, {});
    window_->tray_icon()->hide();
    window_->show();
    poll(true, false, {});
    EXPECT_EQ(notified.count(), 3);
}

// The place in the "Window" section is where the next window opens: kept on
// the screen, no smaller than the design size; closing writes the place and
// size the window has.
TEST_F(MainWindowTest, OpensWhereTheLastWindowWasClosed) {
    const QSize design = window_->minimumSize();
    // What the window manager's frame adds around the window. The stored size includes it, while
    // the design size does not.
    const QSize margins = window_->frameGeometry().size() - window_->size();
    window_->move(30, 40);
    window_->resize(design + QSize(20, 30));
    const QRect closed = window_->frameGeometry();
    window_->done(QDialog::Rejected);
    records::SettingsFile file;
    file.open(home_.settings_path());
    EXPECT_EQ(QRect(file.read_int("Window", "xpos"), file.read_int("Window", "ypos"),
                    file.read_int("Window", "xsize"), file.read_int("Window", "ysize")),
              closed);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The stored rectangles go from plain to impossible. One of 100 by 80 is raised to the design
    // size where it stands. One beyond the right edge is moved back until it ends there: on a
    // screen from 0 to 799, right() is 799, so a window 500 wide opens at 799 + 1 - 500 = 300.
    const struct {
        const char* name;
        QRect stored;  // empty: as the window above left it
        QRect expected;
    } cases[] = {
        {"as_closed", {}, closed},
        {"too_small", {60, 50, 100, 80}, {QPoint(60, 50), design + margins}},
        {"off_every_screen",
         {screen.right() + 500, 40, design.width(), design.height()},
         {QPoint(screen.right() + 1 - design.width(), 40), design + margins}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A default QRect is null and leaves the file alone, so the first case must run before any
        // other placement is saved.
        if (!c.stored.isNull()) {
            file.save_window_placement(
                {c.stored.x(), c.stored.y(), c.stored.width(), c.stored.height(), 0});
        }
        ui::CKiv2ZoltDlg window(ui_test::fake_controller_factory(log_));
        window.show();
        process_events();
        EXPECT_EQ(window.frameGeometry(), c.expected);
        // Ending writes this window's placement too, which is why each later case saves its own
        // first.
        window.done(QDialog::Rejected);
    }
}

TEST_F(MainWindowTest, LinesFromOtherThreadsKeepTheirOrder) {
    window_->hide();
    // The lines come from a second thread, as the test allows the window no events until that
    // thread has finished. All 200 must wait in the queue and come out in the order they were
    // sent.
    std::thread link([this] {
        for (int i = 0; i < 200; ++i) window_->log_utf8("delivery " + std::to_string(i));
    });
    link.join();
    process_events();
    const QStringList all = texts();
    ASSERT_EQ(all.size(), 200);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(all[i], QString("delivery %1").arg(i));
}

TEST_F(MainWindowTest, StatusPollReportsOnlyChanges) {
    const QImage up = ui::connected_picture().toImage();
    const QImage down = ui::disconnected_picture().toImage();

    window_->poll_status();  // both down from the start: nothing to say
    log_->video_up = true;
    window_->poll_status();
    process_events();
    EXPECT_EQ(texts(), QStringList{"Сервер KIV подключен."});
    EXPECT_EQ(status_image("status_kiv_1024"), up);
    EXPECT_EQ(status_image("status_zolt_1025"), down);
    EXPECT_EQ(window_->findChild<QLabel*>("status_kiv_1024")->toolTip(), "Сервера KIV: подключено");

    log_->link_up = true;
    window_->poll_status();
    window_->poll_status();  // no change, no line
    process_events();
    EXPECT_EQ(texts().size(), 2);
    EXPECT_EQ(texts().back(), "Сервер Zolt подключен.");
    EXPECT_EQ(status_image("status_zolt_1025"), up);

    // A failed query changes nothing, whatever the states would be.
    log_->states_available = false;
    // Both states turn down while the query fails. The window must keep its last known states, so
    // the two changes are reported only by the next query that succeeds.
    log_->video_up = log_->link_up = false;
    window_->poll_status();
    process_events();
    EXPECT_EQ(texts().size(), 2);
    EXPECT_EQ(status_image("status_kiv_1024"), up);

    log_->states_available = true;
    window_->poll_status();
    process_events();
    EXPECT_EQ(texts().mid(2), (QStringList{"Сервер KIV отключен.", "Сервер Zolt отключен."}));
    EXPECT_EQ(status_image("status_kiv_1024"), down);
    EXPECT_EQ(status_image("status_zolt_1025"), down);
    // One query for each poll_status above: the six calls include the repeated one and the one
    // that failed. An extra poll would change this count.
    EXPECT_EQ(log_->queries, 6);
}

TEST_F(MainWindowTest, ExitAsksAndDecliningKeepsEverythingRunning) {
    QString question;
    // Set up before the click, because the question is modal. The flag it returns is waited for
    // below, as the question may open only from a later event.
    auto answered = ui_test::answer_message_box(QMessageBox::No, &question);
    click("button_exit_1");
    process_events();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *answered; }, 5000));
    EXPECT_EQ(question,
              "Пожалуйста, подтвердите выход из программы. Передача событий распознавания "
              "автомобильных номеров в ПО Kemra (Зольт) будет остановлена.");
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(window_->has_controller());
    EXPECT_FALSE(log_->destroyed);

    // Escape asks too; this time the answer is yes.
    answered = ui_test::answer_message_box(QMessageBox::Yes);
    QSignalSpy finished(window_.get(), &QDialog::finished);
    // Here the answer is checked at once, without waiting: the question opens and is answered
    // while the key press is being handled.
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    EXPECT_TRUE(*answered);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(log_->destroyed);
    EXPECT_FALSE(window_->has_controller());
    // The window placement was stored on the way out.
    records::SettingsFile file;
    file.open(home_.settings_path());
    EXPECT_FALSE(file.read_text("Window", "xsize").empty());
    EXPECT_EQ(file.read_int("Window", "maximized"), 0);
}

TEST_F(MainWindowTest, ExitConfirmationIsAWarningWithYesAndNo) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QList<QAbstractButton*> buttons;
    // These pointers are filled while the box is open and afterwards only compared, never
    // followed, because the buttons belong to the box. The texts are copied inside the reaction
    // for the same reason.
    QAbstractButton* yes = nullptr;
    QAbstractButton* no = nullptr;
    QAbstractButton* default_button = nullptr;
    QString yes_text;
    QString no_text;
    auto shown = ui_test::when_dialog_shown<QMessageBox>([&](QMessageBox* box) {
        icon = box->icon();
        caption = box->windowTitle();
        buttons = box->buttons();
        yes = box->button(QMessageBox::Yes);
        no = box->button(QMessageBox::No);
        default_button = box->defaultButton();
        // Button texts may carry an & that marks the shortcut letter; it is removed so that only
        // the word is compared.
        yes_text = yes != nullptr ? yes->text().remove(u'&') : QString();
        no_text = box->button(QMessageBox::No)->text().remove(u'&');
        box->button(QMessageBox::No)->click();
    });
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    ASSERT_TRUE(*shown);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(caption, "Kiv2Zolt");
    EXPECT_EQ(buttons.size(), 2);
    EXPECT_NE(yes, nullptr);
    // Enter after Escape keeps the program running.
    EXPECT_EQ(default_button, no);
    // Qt's own button texts speak Russian like the rest of the program.
    EXPECT_EQ(yes_text, "Да");
    EXPECT_EQ(no_text, "Нет");
    EXPECT_TRUE(window_->has_controller());
}

TEST_F(MainWindowTest, StopWhileTheConfirmationIsOpenEndsTheWindowOnce) {
    QSignalSpy finished(window_.get(), &QDialog::finished);
    auto shown = ui_test::when_dialog_shown<QMessageBox>([&](QMessageBox* box) {
        // Ends the window underneath its own question. The Yes that follows then comes to a window
        // already ended, and must not end it or emit finished again.
        window_->done(QDialog::Rejected);  // a stop signal meanwhile
        box->button(QMessageBox::Yes)->click();
    });
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    ASSERT_TRUE(*shown);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(log_->destroyed);
}

TEST_F(MainWindowTest, ClosingWithin100msNeverConnectsTheVideoServers) {
    window_->done(QDialog::Rejected);
    // Well past the delay after which the window would connect, so a timer that outlived the
    // closing would show up in the count.
    QTest::qWait(300);
    EXPECT_EQ(log_->connect_video_servers, 0);
    EXPECT_TRUE(log_->destroyed);
}

// Enter where the focus is when the window opens, or on any control the
// operator tabs to, neither hides the window nor asks to end the program.
TEST_F(MainWindowTest, EnterNeitherHidesNorEnds) {
    QSignalSpy finished(window_.get(), &QDialog::finished);
    // Qt makes push buttons in a dialog autoDefault unless told otherwise, and Enter would then
    // press one of them. Both properties have to be off on every button, including those added
    // later.
    for (QPushButton* button : window_->findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
    // No control may have the focus yet, in which case the key goes to the window itself.
    QWidget* focus = window_->focusWidget();
    QTest::keyClick(focus != nullptr ? focus : window_.get(), Qt::Key_Return);
    process_events();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(window_->windowState() & Qt::WindowMinimized);
    EXPECT_FALSE(window_->tray_icon()->isVisible());
    EXPECT_EQ(finished.count(), 0);

    // "_" itself still hides, and the window comes back.
    click("button_hide_1023");
    // Without a notification area a hidden window could not be brought back, so "_" minimizes it
    // instead. show_from_tray has to undo either one.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_FALSE(window_->isVisible());
    } else {
        EXPECT_TRUE(window_->windowState() & Qt::WindowMinimized);
    }
    EXPECT_TRUE(window_->has_controller());
    window_->show_from_tray();
    EXPECT_TRUE(window_->isVisible());
}

TEST_F(MainWindowTest, ExitFromTheIconMenuAsksWhileHidden) {
    // The actions are triggered directly, so the test also works where there is no notification
    // area to open the menu from.
    const QList<QAction*> items = window_->tray_menu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "Главное окно программы");
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), "Выход");

    window_->hide();
    auto answered = ui_test::answer_message_box(QMessageBox::No);
    items[2]->trigger();
    process_events();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *answered; }, 5000));
    // Asking must not bring the hidden window back.
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(window_->has_controller());

    answered = ui_test::answer_message_box(QMessageBox::Yes);
    items[2]->trigger();
    process_events();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *answered; }, 5000));
    EXPECT_FALSE(window_->has_controller());
}

TEST_F(MainWindowTest, AboutBoxOpensFromTheContextMenu) {
    bool about_seen = false;
    // The reactions are nested in the order things open: the menu blocks sendEvent, and Return in
    // the menu opens the about box, so the reaction to the box is registered before that key is
    // pressed. A failed ASSERT leaves only the inner function, but about_seen then stays false and
    // fails the test.
    ui_test::when_shown([](QWidget* w) { return qobject_cast<QMenu*>(w) != nullptr; },
                        [&](QWidget* w) {
                            auto* menu = qobject_cast<QMenu*>(w);
                            ASSERT_EQ(menu->actions().size(), 1);
                            EXPECT_EQ(menu->actions()[0]->text(), "&About Kiv2Zolt...");
                            ui_test::when_dialog_shown<ui::CAboutDlg>([&](ui::CAboutDlg* about) {
                                about_seen = true;
                                EXPECT_EQ(about->windowTitle(), "О программе");
                                about->findChild<QPushButton*>("button_ok_1")->click();
                            });
                            menu->setActiveAction(menu->actions()[0]);
                            QTest::keyClick(menu, Qt::Key_Return);
                        });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            window_->mapToGlobal(QPoint(5, 5)));
    // Delivered directly rather than posted, so the menu and the about box have both closed when
    // this returns.
    QApplication::sendEvent(window_.get(), &event);
    EXPECT_TRUE(about_seen);
}

TEST_F(MainWindowTest, SettingsAreLoadedSavedAndApplied) {
    {
        // Written after the window has started, so the dialog shows these values only if the
        // settings are read again when it opens.
        records::SettingsFile file;
        file.open(home_.settings_path());
        file.save_channels({{4, "P4", 1, -1000}});
        file.save_zolt_servers({{"zolt.example", "op", "pw", 3400}});
    }
    auto shown = ui_test::when_dialog_shown<ui::DialogSettings>([](ui::DialogSettings* dialog) {
        EXPECT_EQ(dialog->findChild<QLineEdit*>("address_1004")->text(), "zolt.example");
        EXPECT_EQ(dialog->findChild<QLineEdit*>("password_1007")->text(), "pw");
        // Only the camera and the point are entered; the 1 and -1000 of the saved channel come
        // from what the dialog holds for the rest.
        dialog->findChild<QLineEdit*>("camera_1009")->setText("9");
        dialog->findChild<QLineEdit*>("point_1010")->setText("P9");
        dialog->add_channel();
        dialog->findChild<QCheckBox*>("save_text_1027")->setChecked(true);
        dialog->findChild<QPushButton*>("button_save_1")->click();
    });
    click("button_settings_1002");
    EXPECT_TRUE(*shown);
    // Once at the start and once for this save.
    EXPECT_EQ(log_->apply_settings, 2);
    records::SettingsFile file;
    file.open(home_.settings_path());
    EXPECT_EQ(file.load_channels(),
              (std::vector<records::AvtoChannelData>{{4, "P4", 1, -1000}, {9, "P9", 1, -1000}}));
    EXPECT_EQ(file.load_zolt_servers(),
              (std::vector<records::ZoltServer>{{"zolt.example", "op", "pw", 3400}}));
    EXPECT_TRUE(file.load_additional_settings().save_plate_text);
}

TEST_F(MainWindowTest, CancelledSettingsWriteNothingAndApplyNothing) {
    auto shown = ui_test::when_dialog_shown<ui::DialogSettings>([](ui::DialogSettings* dialog) {
        dialog->findChild<QLineEdit*>("address_1004")->setText("changed");
        dialog->findChild<QPushButton*>("button_cancel_2")->click();
    });
    click("button_settings_1002");
    EXPECT_TRUE(*shown);
    EXPECT_EQ(log_->apply_settings, 1);
    records::SettingsFile file;  // as the fixture wrote it
    file.open(home_.settings_path());
    EXPECT_EQ(file.load_zolt_servers(),
              (std::vector<records::ZoltServer>{{"127.0.0.1", "op", "pw", 3312}}));
}

TEST_F(MainWindowTest, VideoServersAreSavedAndReconnected) {
    // Waits for the connection made after the start, so that the second one counted below can only
    // come from the save.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log_->connect_video_servers == 1; }, 3000));
    auto shown =
        ui_test::when_dialog_shown<ui::DialogSettingsKIV>([](ui::DialogSettingsKIV* dialog) {
            dialog->findChild<QLineEdit*>("address_1017")->setText("10.0.0.5");
            // A port of 0 is not kept: the server is saved with 5001. The 524288 in the saved
            // record is not entered here either.
            dialog->findChild<QLineEdit*>("port_1019")->setText("0");
            dialog->findChild<QLineEdit*>("password_1020")->setText("secret");
            dialog->add_server();
            dialog->findChild<QPushButton*>("button_save_1")->click();
        });
    click("button_servers_1016");
    EXPECT_TRUE(*shown);
    EXPECT_EQ(log_->connect_video_servers, 2);
    records::SettingsFile file;
    file.open(home_.settings_path());
    EXPECT_EQ(file.load_kiv_servers(),
              (std::vector<records::KivServer>{{"10.0.0.5", "secret", 524288, 5001}}));

    // Cancel: neither saved nor reconnected.
    shown = ui_test::when_dialog_shown<ui::DialogSettingsKIV>(
        [](ui::DialogSettingsKIV* dialog) { dialog->reject(); });
    click("button_servers_1016");
    EXPECT_TRUE(*shown);
    EXPECT_EQ(log_->connect_video_servers, 2);
}

// The save fails and the file cannot be read back: the running settings stay.
TEST_F(MainWindowTest, AFailedSaveIsReportedAndTheRunningSettingsStay) {
    // The folder does not exist, so from here on the file can be neither written nor read. The
    // window was started with good settings before that.
    platform::set_home_override(home_.path() + "missing/");
    QString warning;
    auto shown = ui_test::when_dialog_shown<ui::DialogSettings>([&](ui::DialogSettings* dialog) {
        // Registered from inside the reaction to the settings dialog, just before accept, because
        // the warning opens while that dialog's own reaction is still running or soon after it.
        ui_test::answer_message_box(QMessageBox::Ok, &warning);
        dialog->accept();
    });
    click("button_settings_1002");
    EXPECT_TRUE(*shown);
    EXPECT_TRUE(warning.startsWith("Не удалось полностью сохранить настройки"))
        << warning.toStdString();
    EXPECT_EQ(log_->apply_settings, 1);
}

}  // namespace

namespace {

// Does without the fixture, whose SetUp would build a working window. The exception of the factory
// must leave the constructor unchanged, so that the caller learns that the program cannot start.
TEST(MainWindowStartTest, AControllerThatCannotStartEndsTheWindowsConstruction) {
    ui_test::TempHome home;
    const core::ControllerFactory failing =
        [](interfaces::InterfaceKiv2ZoltView*, core::PictureSurface*,
           const controller::ControllerReports&) -> std::unique_ptr<core::ControllerPort> {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    EXPECT_THROW(ui::CKiv2ZoltDlg window(failing), std::system_error);
    // Runs what the broken construction may have queued; none of it may reach the window that no
    // longer exists.
    ui_test::process_events();
}

}  // namespace
