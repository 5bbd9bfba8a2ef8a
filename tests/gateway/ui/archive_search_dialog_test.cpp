// The "Архив" dialog on an archive written by the real archive: streaming
// hits, stopping a search, the picture of the selected row and the CSV export.
#include "gateway/ui/archive_search_dialog.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "gateway/records/plate_archive.h"
#include "gateway/records/plate_search.h"
#include "gateway/ui/main_window.h"
#include "gateway/ui/plate_hits_model.h"
#include "platform/codepage.h"
#include "platform/ole_date.h"
#include "tests/gateway/ui/ui_test_support.h"

using namespace kiv2zolt;

namespace {

// The longest wait, in milliseconds, for work on the search thread. Waits end as soon as their
// condition holds, so a large value costs time in a failing test but not in a passing one.
constexpr int kWaitMs = 20000;

double ole(int year, int month, int day, int hour, int minute, int second) {
    platform::CalendarTime t{year, month, day, hour, minute, second, 0};
    return platform::calendar_to_ole(t);
}

// The home folder holds four text records over three days, and a picture for the first of them.
// The expected rows below are built from exactly these records, so a change here moves the counts
// and orders in nearly every test.
class ArchiveSearchDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        records::PlateArchive archive(home_.path());
        archive.save_text(1, ole(2026, 1, 30, 10, 0, 0), "А123ВС77");
        // This plate is in Latin letters, while the first is in Cyrillic and the fourth in
        // lower-case Cyrillic. They look alike but differ in bytes, so a search that finds all
        // three has to fold both alphabet and case.
        archive.save_text(2, ole(2026, 1, 31, 9, 15, 0), "A123BC77");
        archive.save_text(1, ole(2026, 2, 1, 8, 0, 0), "Х777ХХ99");
        archive.save_text(1, ole(2026, 2, 1, 8, 30, 0), "а123вс77");
        // A grey 64 x 48 picture for the first plate.
        const std::vector<unsigned char> pixels(64 * 48 * 3, 120);
        // Three bytes a pixel, so 64 * 48 * 3 = 9216 bytes. Time, camera and plate repeat those of
        // the first text record, because the picture's file name is made of them and that is what
        // ties it to its row.
        archive.save_image(1, ole(2026, 1, 30, 10, 0, 0), "А123ВС77", 64, 48, pixels,
                           static_cast<int>(pixels.size()));
    }

    // Looks a widget up by type and object name. A wrong name records a failure and still returns
    // null, and callers use the result at once, so the names must match those set in the dialog.
    template <typename T>
    T* child(QWidget* w, const char* name) {
        T* found = w->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Types a query, clicks "Найти" and waits for the end of the search.
    records::SearchSummary search(ui::ArchiveSearchDialog& dialog, const QString& plate) {
        // The spy has to exist before the click, or a search that ends quickly would emit its
        // signal unseen.
        QSignalSpy finished(&dialog, &ui::ArchiveSearchDialog::search_finished);
        child<QLineEdit>(&dialog, "plate_edit")->setText(plate);
        child<QPushButton>(&dialog, "find_button")->click();
        // wait() notices signals emitted after it is called. The count is checked first, so a
        // search already finished does not sit out the whole timeout.
        EXPECT_TRUE(finished.count() > 0 || finished.wait(kWaitMs));
        // After a timeout the spy is empty and has no first entry to read, so the caller gets a
        // default summary beside the failure already recorded.
        return finished.isEmpty() ? records::SearchSummary{}
                                  : finished.first().first().value<records::SearchSummary>();
    }

    // Reads the cells through the view's own model, so the lines come in the order now on screen,
    // sorting included. A row reads like "30.01.2026 10:00:00 | 1 | А123ВС77".
    QStringList rows(ui::ArchiveSearchDialog& dialog) {
        QStringList texts;
        const auto* model = child<QTableView>(&dialog, "results_view")->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < model->columnCount(); ++c) {
                cells << model->index(r, c).data().toString();
            }
            texts << cells.join(" | ");
        }
        return texts;
    }

    // Outlives the dialogs, which are locals of the test bodies and are given its path.
    ui_test::TempHome home_;
};

TEST_F(ArchiveSearchDialogTest, FindsLookAlikesShowsThePictureAndCountsThem) {
    ui::ArchiveSearchDialog dialog(home_.path());
    dialog.show();
    const auto* view = child<QTableView>(&dialog, "results_view");
    EXPECT_EQ(view->model()->headerData(0, Qt::Horizontal).toString(), "Дата и время");
    EXPECT_EQ(view->model()->headerData(1, Qt::Horizontal).toString(), "Камера");
    EXPECT_EQ(view->model()->headerData(2, Qt::Horizontal).toString(), "Номер");

    // The query is lower-case Latin, yet it has to match the Cyrillic, the Latin and the
    // lower-case Cyrillic plate. Х777ХХ99 is the one record left out, which gives three hits.
    const records::SearchSummary summary = search(dialog, "a123bc");
    EXPECT_FALSE(summary.cancelled);
    EXPECT_EQ(rows(dialog), (QStringList{"30.01.2026 10:00:00 | 1 | А123ВС77",
                                         "31.01.2026 09:15:00 | 2 | A123BC77",
                                         "01.02.2026 08:30:00 | 1 | а123вс77"}));
    EXPECT_EQ(child<QLabel>(&dialog, "status_label")->text(), "Найдено номеров: 3.");
    const auto* bar = child<QProgressBar>(&dialog, "progress_bar");
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(child<QPushButton>(&dialog, "export_button")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(&dialog, "cancel_button")->isEnabled());

    // The first row is selected and its picture shown; the next has none.
    auto* picture = child<QLabel>(&dialog, "picture_label");
    // Only the end of the path is compared, since the folder in front of it depends on the
    // temporary home. The name repeats the record's time, camera and plate, with dashes in place
    // of the colons.
    EXPECT_TRUE(dialog.shown_picture().endsWith("30.01.2026_10-00-00_Camera_1_А123ВС77.jpg"));
    EXPECT_FALSE(picture->pixmap().isNull());
    // The second record was saved as text without an image. Selecting it has to clear the path and
    // swap the previous picture for a message, not leave the first plate's picture beside another
    // plate.
    child<QTableView>(&dialog, "results_view")->selectRow(1);
    EXPECT_TRUE(dialog.shown_picture().isEmpty());
    EXPECT_EQ(picture->text(), "Снимок не сохранён");
}

TEST_F(ArchiveSearchDialogTest, DatesAndCameraNarrowTheSearchAndBadFiltersAreReported) {
    ui::ArchiveSearchDialog dialog(home_.path());
    dialog.show();
    child<QCheckBox>(&dialog, "from_check")->setChecked(true);
    child<QDateEdit>(&dialog, "from_date")->setDate(QDate(2026, 1, 31));
    child<QCheckBox>(&dialog, "to_check")->setChecked(true);
    child<QDateEdit>(&dialog, "to_date")->setDate(QDate(2026, 2, 1));
    child<QLineEdit>(&dialog, "camera_edit")->setText("1");
    // An empty plate matches every record, so the filters alone decide. 30 January is before the
    // range, 31 January is camera 2, and both records of 1 February stay, which also shows that
    // the end date itself is included.
    search(dialog, "");
    EXPECT_EQ(rows(dialog), (QStringList{"01.02.2026 08:00:00 | 1 | Х777ХХ99",
                                         "01.02.2026 08:30:00 | 1 | а123вс77"}));

    // "С" after "По": nothing starts, the operator is told why, and the hits
    // of the last search go with their progress: they do not answer this one.
    child<QDateEdit>(&dialog, "from_date")->setDate(QDate(2026, 2, 2));
    QSignalSpy finished(&dialog, &ui::ArchiveSearchDialog::search_finished);
    child<QPushButton>(&dialog, "find_button")->click();
    EXPECT_FALSE(dialog.searching());
    EXPECT_EQ(child<QLabel>(&dialog, "status_label")->text(), "Дата «С» позже даты «По».");
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(rows(dialog).isEmpty());
    EXPECT_EQ(child<QProgressBar>(&dialog, "progress_bar")->value(), 0);
    EXPECT_FALSE(child<QPushButton>(&dialog, "export_button")->isEnabled());

    child<QDateEdit>(&dialog, "from_date")->setDate(QDate(2026, 1, 31));
    // With the range valid again, a search that runs and finds nothing gets its own text. It
    // differs from the refusal above: this one does emit search_finished, or search() would record
    // a failure.
    search(dialog, "Z");
    EXPECT_TRUE(rows(dialog).isEmpty());
    EXPECT_EQ(child<QLabel>(&dialog, "status_label")->text(), "Ничего не найдено.");
    EXPECT_FALSE(child<QPushButton>(&dialog, "export_button")->isEnabled());
}

TEST_F(ArchiveSearchDialogTest, AHeaderClickSortsTheHitsAndTheExportFollows) {
    ui::ArchiveSearchDialog dialog(home_.path());
    dialog.show();
    search(dialog, "");
    // Sorted as text, the two rows of 01.02.2026 would come before 30.01.2026, so this order shows
    // that the dates are compared as times.
    const QStringList by_time{
        "30.01.2026 10:00:00 | 1 | А123ВС77", "31.01.2026 09:15:00 | 2 | A123BC77",
        "01.02.2026 08:00:00 | 1 | Х777ХХ99", "01.02.2026 08:30:00 | 1 | а123вс77"};
    // In time order at first, across months (not in the order of the text).
    EXPECT_EQ(rows(dialog), by_time);

    auto* view = child<QTableView>(&dialog, "results_view");
    QHeaderView* header = view->horizontalHeader();
    // A header is a scroll area, so its sections take the mouse on the viewport. The section's
    // viewport position allows for scrolling, and the point is a few pixels inside its left edge
    // at half the height.
    const auto click_header = [&](int column) {
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + 4, header->height() / 2));
    };
    click_header(1);  // camera, ascending; time order kept within a camera
    // In time order the cameras are 1, 2, 1, 1. A stable sort by camera gives rows 0, 2, 3 and
    // then 1, so the three hits of camera 1 keep their order in time.
    EXPECT_EQ(rows(dialog), (QStringList{by_time[0], by_time[2], by_time[3], by_time[1]}));
    // The first click on another column sorts it ascending, and the second turns the order round.
    click_header(0);
    click_header(0);  // time, descending
    const QStringList newest_first{by_time[3], by_time[2], by_time[1], by_time[0]};
    EXPECT_EQ(rows(dialog), newest_first);

    // The selected row's picture follows the row, wherever it is now.
    view->selectRow(3);
    // Row 3 now holds the oldest hit, which was row 0 before sorting and is the one with a
    // picture. Looking the picture up by the old row number would miss it.
    EXPECT_TRUE(dialog.shown_picture().endsWith("30.01.2026_10-00-00_Camera_1_А123ВС77.jpg"));

    const QString path = QString::fromStdString(home_.path()) + "sorted.csv";
    ASSERT_TRUE(dialog.export_csv(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList plates;
    // mid(1) skips the header, and the piece after the last line break is empty and skipped too.
    // Field 2 is the plate; the carriage return left by the split clings to the last field and
    // does not reach it.
    for (const QByteArray& line : file.readAll().split('\n').mid(1)) {
        if (!line.isEmpty()) plates << QString::fromUtf8(line).section(',', 2, 2);
    }
    EXPECT_EQ(plates, (QStringList{"а123вс77", "Х777ХХ99", "A123BC77", "А123ВС77"}));
}

TEST_F(ArchiveSearchDialogTest, ExportOpensInTheHomeFolderThenInTheLastFolderUsed) {
    ui::ArchiveSearchDialog dialog(home_.path());
    dialog.show();
    // The Latin query finds the Cyrillic Х777ХХ99, and one hit is enough to enable the export
    // button.
    search(dialog, "x777");
    const QString folder = QString::fromStdString(home_.path()) + "exports";
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList opened_in;
    const auto save_as = [&](const QString& target) {
        // The answer is set up before the click that opens the file dialog. The target is captured
        // by value because the lambda runs after save_as has returned, when the string passed to
        // it is already gone.
        return ui_test::when_dialog_shown<QFileDialog>([&opened_in, target](QFileDialog* files) {
            opened_in << QDir(files->directory()).absolutePath();
            files->selectFile(target);
            // accept() is protected in QFileDialog but public in QDialog. The call through the
            // base is virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(files)->accept();  // QFileDialog::accept, as "Сохранить"
        });
    };
    auto first = save_as(folder + "/first.csv");
    child<QPushButton>(&dialog, "export_button")->click();
    auto second = save_as(folder + "/second.csv");
    child<QPushButton>(&dialog, "export_button")->click();
    ASSERT_TRUE(*first && *second);
    // The first export starts in the user's home folder, and the second in the folder the first
    // one saved to. Both sides are absolute paths, so a difference in spelling cannot fail the
    // comparison.
    EXPECT_EQ(opened_in, (QStringList{QDir::homePath(), QDir(folder).absolutePath()}));
    EXPECT_TRUE(QFile::exists(folder + "/first.csv"));
    EXPECT_TRUE(QFile::exists(folder + "/second.csv"));
    EXPECT_EQ(dialog.export_folder(), QDir(folder).absolutePath());
}

TEST_F(ArchiveSearchDialogTest, CalendarAndNumbersAreRussianWhateverTheEnvironmentSays) {
    ui::ArchiveSearchDialog dialog(home_.path());
    auto* from = child<QDateEdit>(&dialog, "from_date");
    from->setDate(QDate(2026, 12, 16));
    const QCalendarWidget* calendar = from->calendarWidget();
    ASSERT_NE(calendar, nullptr);
    // The standalone form is the nominative "декабрь", as a calendar heading needs; the form used
    // inside a date would be "декабря".
    EXPECT_EQ(calendar->locale().standaloneMonthName(12), "декабрь");
    EXPECT_EQ(calendar->locale().dayName(1, QLocale::ShortFormat), "пн");
    EXPECT_EQ(QLocale().toString(1234.5, 'f', 1), "1\u00a0234,5");
}

TEST_F(ArchiveSearchDialogTest, HitsStreamInWhileSearchingAndStopEndsTheSearch) {
    // The real search, held after its first day until the operator stops it.
    const auto held_search = [&](const std::string& home, const records::PlateQuery& query,
                                 const records::SearchCallbacks& callbacks,
                                 const std::atomic<bool>* cancel) {
        // Only the hits callback is replaced in the copy; the others still reach the dialog as
        // they came.
        records::SearchCallbacks held = callbacks;
        held.hits = [&, cancel](std::vector<records::PlateHit>&& hits) {
            // The hits go on to the dialog before the wait begins, so the first row can show while
            // the search thread stands still here. The loop ends on cancel, or after kWaitMs
            // rounds so that a lost cancel cannot hang the test.
            callbacks.hits(std::move(hits));
            for (int i = 0; i < kWaitMs && !cancel->load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        return records::search_plates(home, query, held, cancel, 1);
    };
    // held_search is declared before the dialog, so it is destroyed after it and what it captures
    // outlives the dialog.
    ui::ArchiveSearchDialog dialog(home_.path(), nullptr, held_search);
    dialog.show();
    QSignalSpy finished(&dialog, &ui::ArchiveSearchDialog::search_finished);
    child<QLineEdit>(&dialog, "plate_edit")->setText("123");
    child<QPushButton>(&dialog, "find_button")->click();

    // The first day's plate is in the table while the search still runs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows(dialog).size() == 1; }, kWaitMs));
    EXPECT_TRUE(dialog.searching());
    EXPECT_TRUE(child<QPushButton>(&dialog, "cancel_button")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(&dialog, "find_button")->isEnabled());

    child<QPushButton>(&dialog, "cancel_button")->click();
    ASSERT_TRUE(finished.count() > 0 || finished.wait(kWaitMs));
    EXPECT_TRUE(finished.first().first().value<records::SearchSummary>().cancelled);
    // The query matches plates on three days, but the stop came while the first was held, so the
    // one row found stays and no later day adds to it.
    EXPECT_EQ(rows(dialog).size(), 1);
    EXPECT_EQ(child<QLabel>(&dialog, "status_label")->text(),
              "Найдено номеров: 1. Поиск остановлен.");
    EXPECT_TRUE(child<QPushButton>(&dialog, "find_button")->isEnabled());
}

TEST_F(ArchiveSearchDialogTest, AnArchiveWithMoreHitsThanShownStopsTheSearchThere) {
    // An archive of endless hits: the search stops once the table is full,
    // and no more than that waits for the window meanwhile.
    std::atomic<std::size_t> handed_on{0};
    const auto endless_search = [&](const std::string&, const records::PlateQuery&,
                                    const records::SearchCallbacks& callbacks,
                                    const std::atomic<bool>* cancel) {
        records::SearchSummary summary;
        // The cancel flag is the one way out, and the test presses no stop button. The dialog has
        // to set the flag itself at its row limit, or the wait for search_finished runs out.
        while (!cancel->load()) {
            std::vector<records::PlateHit> batch(1000);
            for (records::PlateHit& hit : batch) hit = {2026, 1, 30, 10, 0, 0, 1, "A1", {}};
            // Counted before the batch is moved away, as the size of a moved-from vector cannot be
            // relied on.
            handed_on += batch.size();
            callbacks.hits(std::move(batch));
        }
        summary.cancelled = true;
        return summary;
    };
    ui::ArchiveSearchDialog dialog(home_.path(), nullptr, endless_search);
    QSignalSpy finished(&dialog, &ui::ArchiveSearchDialog::search_finished);
    child<QPushButton>(&dialog, "find_button")->click();
    ASSERT_TRUE(finished.count() > 0 || finished.wait(kWaitMs));
    EXPECT_EQ(dialog.hits()->rowCount(), ui::ArchiveSearchDialog::kMaxRows);
    // The flag is looked at once per batch, so up to one batch of 1000 may be handed on beyond the
    // limit. A larger count would mean that hits pile up faster than the window takes them.
    EXPECT_LE(handed_on.load(), std::size_t{ui::ArchiveSearchDialog::kMaxRows} + 1000);
    // The summary says cancelled here as well, yet the text speaks of the limit and not of a
    // stopped search, since the operator stopped nothing.
    EXPECT_EQ(child<QLabel>(&dialog, "status_label")->text(),
              QStringLiteral("Показаны первые %1 найденных номеров; уточните поиск.")
                  .arg(ui::ArchiveSearchDialog::kMaxRows));
}

TEST_F(ArchiveSearchDialogTest, ExportWritesUtf8CsvWithAHeaderAndReportsFailures) {
    ui::ArchiveSearchDialog dialog(home_.path());
    search(dialog, "x777");
    const QString path = QString::fromStdString(home_.path()) + "plates.csv";
    QString error;
    ASSERT_TRUE(dialog.export_csv(path, &error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // This hit has no picture, so its line ends with a comma and an empty fourth field. Both lines
    // end with CR LF, the last one included.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              "Дата и время,Камера,Номер,Снимок\r\n01.02.2026 08:00:00,1,Х777ХХ99,\r\n");

    // The export does not create missing folders. It returns false and puts the reason into the
    // error text.
    EXPECT_FALSE(
        dialog.export_csv(QString::fromStdString(home_.path()) + "missing/plates.csv", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(ArchiveSearchDialogTest, TheMainWindowsArchiveButtonOpensTheSearch) {
    auto log = std::make_shared<ui_test::ControllerLog>();
    // The window is not given the home path, yet it has to find the fixture's three look-alikes,
    // so its own home must lead to the same folder.
    ui::CKiv2ZoltDlg window(ui_test::fake_controller_factory(log));
    window.show();
    auto* button = window.findChild<QPushButton*>("button_archive");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Архив");
    QStringList found;
    auto shown =
        ui_test::when_dialog_shown<ui::ArchiveSearchDialog>([&](ui::ArchiveSearchDialog* d) {
            // Runs while the archive dialog is open, and the search waits in its own event loop
            // there. The rows are copied out before reject() closes the dialog.
            search(*d, "a123");
            found = rows(*d);
            d->reject();
        });
    button->click();
    EXPECT_TRUE(*shown);
    EXPECT_EQ(found.size(), 3);
    window.done(QDialog::Rejected);
}

}  // namespace
