// Renders the windows with sample content into PNG files in the build folder
// (<build>/ui-screenshots/), for the documentation and for a look by eye;
// under run_under_window_manager.sh with the window manager's frames.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "gateway/core/picture_surface.h"
#include "gateway/records/plate_archive.h"
#include "gateway/ui/about_dialog.h"
#include "gateway/ui/archive_search_dialog.h"
#include "gateway/ui/dialog_settings.h"
#include "gateway/ui/dialog_settings_kiv.h"
#include "gateway/ui/main_window.h"
#include "gateway/ui/picture_control.h"
#include "platform/ole_date.h"
#include "tests/gateway/ui/ui_test_support.h"

using namespace kiv2zolt;

namespace {

// The folder comes from KIV_TEST_BINARY_DIR, or the current directory when that variable is unset
// or empty. mkpath creates missing parents and also succeeds when the folder already exists, so
// calling this for each picture is harmless.
QString screenshot_folder() {
    const char* build = std::getenv("KIV_TEST_BINARY_DIR");
    const QString folder =
        QString::fromLocal8Bit(build != nullptr && *build != '\0' ? build : ".") +
        "/ui-screenshots";
    QDir().mkpath(folder);
    return folder;
}

// Writes one window to a PNG. A failed ASSERT returns from this helper only, so the calling test
// still goes on to its next window.
void save(QWidget& widget, const QString& name) {
    const QString path = screenshot_folder() + "/" + name;
    QImage image;
    if (std::getenv("KIV_TEST_WINDOW_MANAGER") != nullptr) {
        // On a real display (run_under_window_manager.sh): the window as the
        // screen shows it, with the window manager's frame.
        widget.activateWindow();
        // A screen grab copies whatever is visible at that spot, so the window has to be active
        // before its rectangle is read.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&widget, 10000));
        const QRect frame = widget.frameGeometry();
        image = widget.screen()
                    ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                    .toImage();
    } else {
        image = widget.grab().toImage();
        // grab() yields device pixels while size() is in logical ones, so this equality holds at a
        // device pixel ratio of 1.
        EXPECT_EQ(image.size(), widget.size());
    }
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    // Reading the file back shows that it decodes as an image with the same dimensions.
    EXPECT_EQ(QImage(path).size(), image.size());
}

// A plate-like picture: a grey scene with a white plate in the middle.
std::vector<unsigned char> sample_picture(int width, int height) {
    // Rows are packed without padding, three bytes per pixel. The cast comes first so that the
    // product is computed in size_t, not int.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            // For 640x480 the limits are 128 and 40, so the plate covers x 193 to 447 and y 201 to
            // 279.
            const bool plate =
                std::abs(x - width / 2) < width / 5 && std::abs(y - height / 2) < height / 12;
            // With the same size, distances of 126 and 127 across, or 38 and 39 down, count as
            // border: a dark edge two pixels wide.
            const bool border = plate && (std::abs(x - width / 2) > width / 5 - 3 ||
                                          std::abs(y - height / 2) > height / 12 - 3);
            // Brightens downwards from 60 to 139 at height 480; the 10 added to the first byte
            // gives at most 149, still within a byte.
            const unsigned char shade = static_cast<unsigned char>(60 + (y * 80) / height);
            p[0] = plate ? (border ? 20 : 235) : static_cast<unsigned char>(shade + 10);
            p[1] = plate ? (border ? 20 : 235) : shade;
            p[2] = plate ? (border ? 20 : 235) : shade;
        }
    }
    return pixels;
}

// The temporary home is declared first and so destroyed last, after the windows and the archive
// that uses its path.
TEST(ScreenshotTest, RendersTheWindowsToPng) {
    ui_test::TempHome home;
    auto log = std::make_shared<ui_test::ControllerLog>();
    log->video_up = log->link_up = true;
    ui::CKiv2ZoltDlg window(ui_test::fake_controller_factory(log));
    window.show();
    window.poll_status();
    platform::CalendarTime when{2024, 5, 14, 9, 41, 27};
    window.show_plate(1, platform::calendar_to_ole(when), "А123ВС77");
    window.log_utf8("Отправлено: LPREVENT 1 2 0 А123ВС77");
    const std::vector<unsigned char> picture = sample_picture(640, 480);
    // The lookup goes by object name; findChild returns null if no such child exists, and the
    // result is dereferenced unchecked.
    window.findChild<ui::PictureControl*>("picture_1000")->show_picture(picture.data(), 640, 480);
    ui_test::process_events();
    save(window, "main_window.png");

    std::vector<records::ZoltServer> servers{{"127.0.0.1", "operator", "secret", 3312}};
    std::vector<records::AvtoChannelData> channels{{1, "1", 2, -1000}, {2, "2", 1, -1000}};
    records::AdditionalSettings switches{true, true};
    ui::DialogSettings settings(servers, channels, switches);
    settings.show();
    save(settings, "dialog_settings.png");

    std::vector<records::KivServer> kiv{{"127.0.0.1", "pw", 524288, 5001},
                                        {"10.0.0.5", "pw", 524288, 5002}};
    ui::DialogSettingsKIV kiv_dialog(kiv);
    kiv_dialog.show();
    save(kiv_dialog, "dialog_settings_kiv.png");

    ui::CAboutDlg about;
    about.show();
    save(about, "about_dialog.png");

    // The archive search with a few days of plates, one with its picture.
    records::PlateArchive archive(home.path());
    // The first, second and fourth entries spell the same plate in Cyrillic capitals, Latin
    // capitals and Cyrillic small letters; the third is a different plate.
    const char* plates[] = {"А123ВС77", "A123BC77", "Х777ХХ99", "а123вс77"};
    for (int i = 0; i < 4; ++i) {
        // Gives days 12 to 15 at hours 8 to 11, on channels 1, 2, 1, 2.
        when.day = 12 + i;
        when.hour = 8 + i;
        archive.save_text(1 + i % 2, platform::calendar_to_ole(when), plates[i]);
    }
    // The loop left day 15, hour 11. Going back to the first entry's time gives the image the same
    // channel, time and plate as that text record.
    when.day = 12;
    when.hour = 8;
    std::vector<unsigned char> bgr = picture;
    // Swaps the first and third byte of each pixel, so despite its name the buffer now holds red,
    // green, blue.
    for (std::size_t i = 0; i + 2 < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
    archive.save_image(1, platform::calendar_to_ole(when), plates[0], 640, 480, bgr,
                       static_cast<int>(bgr.size()));
    ui::ArchiveSearchDialog search(home.path());
    search.show();
    // The spy has to be connected before the search starts; wait() then runs the event loop until
    // the signal arrives or 20 seconds pass.
    QSignalSpy finished(&search, &ui::ArchiveSearchDialog::search_finished);
    search.findChild<QLineEdit*>("plate_edit")->setText("a123bc");
    search.start_search();
    ASSERT_TRUE(finished.wait(20000));
    save(search, "archive_search.png");
    window.done(QDialog::Rejected);
}

}  // namespace
