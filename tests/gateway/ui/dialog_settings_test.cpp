/*
 * Drives the program settings dialog through its widgets and checks what it shows, refuses and
 * saves. The dialog opens on the fixture's servers, channels and switches, keeps edits in the
 * working channel list and its fields, and writes them back when it is accepted. Cancelling, or
 * failing a check on save, leaves the three objects as they were. Tests therefore fill the members
 * first, call open(), act on the widgets and then compare the members. Refusals and warnings are
 * message boxes that stay children of the dialog after the click.
 */
#include "gateway/ui/dialog_settings.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include "tests/gateway/ui/ui_test_support.h"

using namespace kiv2zolt;

namespace {

class DialogSettingsTest : public ::testing::Test {
  protected:
    // Call it after the members are set, since the fields are filled from them when the dialog is
    // built. The members belong to the fixture and so outlive the dialog, which writes to them on
    // save.
    std::unique_ptr<ui::DialogSettings> open() {
        return std::make_unique<ui::DialogSettings>(servers_, channels_, switches_);
    }
    template <typename T>
    static T* child(QWidget* dialog, const char* name) {
        T* w = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Checking one radio button unchecks the other, so one call is enough to set the direction.
    // Entry is stored as direction 2 and exit as 1.
    static void enter_channel(ui::DialogSettings& dialog, const QString& camera,
                              const QString& point, bool entry) {
        child<QLineEdit>(&dialog, "camera_1009")->setText(camera);
        child<QLineEdit>(&dialog, "point_1010")->setText(point);
        child<QRadioButton>(&dialog, entry ? "direction_entry_1012" : "direction_exit_1011")
            ->setChecked(true);
        child<QPushButton>(&dialog, "button_add_1015")->click();
    }
    // The text of the refusal shown since the last call, or empty.
    static QString refusal(ui::DialogSettings& dialog) {
        // Deleting the box after reading keeps findChild from returning an old refusal on the next
        // call.
        auto* box = dialog.findChild<QMessageBox*>("add_refused");
        if (box == nullptr) return {};
        const QString text = box->text();
        delete box;
        return text;
    }
    // Every cell must have an item, because the text is read from it without a test for null.
    static QStringList row(QTableWidget* list, int r) {
        QStringList texts;
        for (int c = 0; c < list->columnCount(); ++c) texts << list->item(r, c)->text();
        return texts;
    }

    // The caller's side of the dialog: an accepted dialog changes these three, and tests compare
    // them afterwards. They start empty or at their defaults, like settings that were never
    // stored.
    std::vector<records::ZoltServer> servers_;
    std::vector<records::AvtoChannelData> channels_;
    records::AdditionalSettings switches_;
};

TEST_F(DialogSettingsTest, OpensWithStoredServerSwitchesAndFirstChannelSelected) {
    // Values are address, operator, password and port. The dialog has fields for one server and
    // shows the first; the second is here to prove it is not picked.
    servers_ = {{"10.1.1.1", "op", "secret", 4000}, {"second", "", "", 3312}};
    // Values are camera, point, direction and frame offset. Direction 2 is shown as "Въезд" and 1
    // as "Выезд"; the offset has no column.
    channels_ = {{5, "P5", 2, -1000}, {9, "P9", 1, 0}};
    switches_ = {true, false};
    auto dialog = open();
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "address_1004")->text(), "10.1.1.1");
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "port_1005")->text(), "4000");
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "operator_1006")->text(), "op");
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "password_1007")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(child<QCheckBox>(dialog.get(), "save_text_1027")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(dialog.get(), "save_images_1028")->isChecked());

    auto* list = child<QTableWidget>(dialog.get(), "channel_list_1008");
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "Камера KIV");
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "ID в \"Зольт\"");
    EXPECT_EQ(list->horizontalHeaderItem(2)->text(), "Въезд/выезд");
    EXPECT_EQ(row(list, 0), (QStringList{"5", "P5", "Въезд"}));
    EXPECT_EQ(row(list, 1), (QStringList{"9", "P9", "Выезд"}));
    // The first row is selected on opening, so its camera, point and direction are already in the
    // edit fields. Tests that build their own selection have to clear this one.
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "camera_1009")->text(), "5");
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "point_1010")->text(), "P5");
    EXPECT_TRUE(child<QRadioButton>(dialog.get(), "direction_entry_1012")->isChecked());
}

TEST_F(DialogSettingsTest, FixedTexts) {
    auto dialog = open();
    QStringList expected{"caption: Настройки программы",
                         "СКУД \"Зольт\"",
                         "Адрес сервера",
                         "Порт",
                         "Оператор",
                         "Пароль",
                         "Каналы KIV-Авто",
                         "Номер камеры KIV",
                         "ID точки проезда в СКУД \"Зольт\"",
                         "Выезд",
                         "Въезд",
                         "Добавить",
                         "Удалить",
                         "Дополнительные настройки",
                         "Сохранять распознанные номера в текстовый файл",
                         "Сохранять изображения",
                         "Хранить архив, дней:",
                         "Мин. свободно, МБ:",
                         "Сохранить",
                         "Отмена"};
    // Both lists are compared in sorted order, so moving a widget in the layout does not fail the
    // test, while a changed, added or lost text does.
    expected.sort();
    EXPECT_EQ(ui_test::fixed_texts(dialog.get()), expected);
}

TEST_F(DialogSettingsTest, AddsChannelAndSaysWhyItRefuses) {
    auto dialog = open();
    auto* list = child<QTableWidget>(dialog.get(), "channel_list_1008");

    enter_channel(*dialog, "7", "GATE-7", /*entry=*/false);
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(row(list, 0), (QStringList{"7", "GATE-7", "Выезд"}));
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_TRUE(list->selectionModel()->isRowSelected(0, QModelIndex()));
    ASSERT_EQ(dialog->working_channels().size(), 1u);
    // Exit is stored as 1, and -1000 is the frame offset the dialog gives a new channel, as there
    // is no field for it.
    EXPECT_EQ(dialog->working_channels()[0], (records::AvtoChannelData{7, "GATE-7", 1, -1000}));
    EXPECT_EQ(refusal(*dialog), "");

    const struct {
        // The first case repeats the channel just added. Zero and an empty camera share one
        // reason, because neither is a number above 0, and the last case leaves out the point.
        const char *camera, *point, *reason;
    } refused[] = {
        {"7", "GATE-7", "Камера 7 уже есть в списке с этой точкой проезда."},
        {"0", "P0", "Введите номер камеры KIV (больше 0)."},
        {"", "P", "Введите номер камеры KIV (больше 0)."},
        {"8", "", "Введите ID точки проезда."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.reason);
        enter_channel(*dialog, c.camera, c.point, /*entry=*/false);
        EXPECT_EQ(refusal(*dialog), c.reason);
        EXPECT_EQ(list->rowCount(), 1);
    }
    // The refused duplicate named the same camera, so the stored entry is checked as well as the
    // row count.
    EXPECT_EQ(dialog->working_channels()[0].point_id, "GATE-7");

    enter_channel(*dialog, "12", "Въезд-Ю", true);
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(row(list, 1), (QStringList{"12", "Въезд-Ю", "Въезд"}));
    // An added channel becomes the current row, so a Delete or another edit right after it acts on
    // the new channel.
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(dialog->working_channels()[1].direction, 2);
    // Kept in UTF-8 (the settings file converts).
    EXPECT_EQ(dialog->working_channels()[1].point_id, "Въезд-Ю");
}

// A selected row comes into the fields; "Добавить" then changes it (its
// frame offset kept), and Enter in a field does what "Добавить" does.
TEST_F(DialogSettingsTest, SelectedChannelChangesThroughItsFields) {
    // The second channel's offset is 5 and not the default -1000, so an edit that rebuilt the
    // entry instead of changing it would show.
    channels_ = {{1, "a", 1, 0}, {2, "b", 2, 5}};
    auto dialog = open();
    dialog->show();
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    auto* list = child<QTableWidget>(dialog.get(), "channel_list_1008");
    list->selectRow(1);
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "camera_1009")->text(), "2");
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "point_1010")->text(), "b");
    EXPECT_TRUE(child<QRadioButton>(dialog.get(), "direction_entry_1012")->isChecked());

    child<QLineEdit>(dialog.get(), "point_1010")->setText("B-2");
    child<QRadioButton>(dialog.get(), "direction_exit_1011")->setChecked(true);
    // The camera number still matches the selected row, so Enter changes that channel in place: a
    // new point, direction 1, and the offset 5 kept.
    QTest::keyClick(child<QLineEdit>(dialog.get(), "point_1010"), Qt::Key_Return);
    EXPECT_EQ(dialog->working_channels(),
              (std::vector<records::AvtoChannelData>{{1, "a", 1, 0}, {2, "B-2", 1, 5}}));

    // With another camera number the same fields describe a new channel. It takes the point and
    // direction from the fields but the default offset -1000, not the 5 of the row it was typed
    // over.
    child<QLineEdit>(dialog.get(), "camera_1009")->setText("3");
    QTest::keyClick(child<QLineEdit>(dialog.get(), "camera_1009"), Qt::Key_Enter);
    ASSERT_EQ(dialog->working_channels().size(), 3u);
    EXPECT_EQ(dialog->working_channels()[2], (records::AvtoChannelData{3, "B-2", 1, -1000}));
    EXPECT_EQ(finished.count(), 0);  // Enter never saved

    // Delete removes the selected row (the new one) and empties the fields
    // that showed it.
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(dialog->working_channels().size(), 2u);
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "camera_1009")->text(), "");
    EXPECT_TRUE(dialog->isVisible());
}

// "Сохранить" with a channel typed but not added asks first.
TEST_F(DialogSettingsTest, SavingWithAnUnaddedChannelAsks) {
    // The list is empty before each case, so the last column is 1 when the typed channel was added
    // and saved, and 0 otherwise. No still saves the rest of the settings, while Cancel leaves the
    // dialog unaccepted.
    const struct {
        QMessageBox::StandardButton answer;
        bool accepted;
        std::size_t saved;
    } cases[] = {
        {QMessageBox::Yes, true, 1}, {QMessageBox::No, true, 0}, {QMessageBox::Cancel, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // A Yes stores the channel in the member, and without this the next dialog would open with
        // it already listed.
        channels_.clear();
        auto dialog = open();
        child<QLineEdit>(dialog.get(), "camera_1009")->setText("4");
        child<QLineEdit>(dialog.get(), "point_1010")->setText("P4");
        QString question;
        // The answer has to be ready before the click, since the question comes up while the click
        // is being handled.
        auto answered = ui_test::answer_message_box(c.answer, &question);
        child<QPushButton>(dialog.get(), "button_save_1")->click();
        EXPECT_TRUE(*answered);
        EXPECT_EQ(question, "Канал камеры 4 не добавлен в список. Добавить перед сохранением?");
        // The comparison is made as a bool because a dialog that stays open has a result too; it
        // is just not Accepted.
        EXPECT_EQ(dialog->result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(channels_.size(), c.saved);
    }
}

TEST_F(DialogSettingsTest, CameraFieldTakesDigitsOnly) {
    auto dialog = open();
    auto* camera = child<QLineEdit>(dialog.get(), "camera_1009");
    auto* port = child<QLineEdit>(dialog.get(), "port_1005");
    ASSERT_NE(camera->validator(), nullptr);
    ASSERT_NE(port->validator(), nullptr);
    // validate() takes its text and position by reference, so both need variables. Invalid, unlike
    // Intermediate, makes a line edit refuse the keystroke, so such text cannot be typed at all.
    QString text = "12a";
    int pos = 0;
    EXPECT_EQ(camera->validator()->validate(text, pos), QValidator::Invalid);
    text = "-3";
    EXPECT_EQ(port->validator()->validate(text, pos), QValidator::Invalid);
}

TEST_F(DialogSettingsTest, DeletesEverySelectedRow) {
    channels_ = {{1, "a", 1, 0}, {2, "b", 2, 0}, {3, "c", 1, 0}, {4, "d", 2, 0}, {5, "e", 1, 0}};
    auto dialog = open();
    auto* list = child<QTableWidget>(dialog.get(), "channel_list_1008");
    // Opening selects the first row. Clearing it leaves the selection to the loop below, whatever
    // row that loop starts from.
    list->clearSelection();
    auto* selection = list->selectionModel();
    // Rows 0, 2 and 4 are not neighbours, so every removal moves the rows below it: after row 0
    // goes, old row 2 is at index 1. Deleting by stale indexes would take "b" or "d", the two that
    // must stay.
    for (int r : {0, 2, 4}) {
        selection->select(list->model()->index(r, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    child<QPushButton>(dialog.get(), "button_delete_1016")->click();
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(row(list, 0)[1], "b");
    EXPECT_EQ(row(list, 1)[1], "d");
    // The table and the working list are kept in step by index, so both are checked: a removal
    // from one alone would save channels other than those on screen.
    ASSERT_EQ(dialog->working_channels().size(), 2u);
    EXPECT_EQ(dialog->working_channels()[0].camera, 2);
    EXPECT_EQ(dialog->working_channels()[1].camera, 4);
}

TEST_F(DialogSettingsTest, SaveWithoutStoredServerAddsOneEntryWithPort3312) {
    auto dialog = open();
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "port_1005")->text(), "3312");
    child<QCheckBox>(dialog.get(), "save_images_1028")->setChecked(true);
    child<QPushButton>(dialog.get(), "button_save_1")->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // No server was typed, yet saving writes one entry made from the fields as they stand: empty
    // texts and the default port 3312.
    ASSERT_EQ(servers_.size(), 1u);
    EXPECT_EQ(servers_[0], (records::ZoltServer{"", "", "", 3312}));
    // The two switches are text and images in that order, and only images was ticked.
    EXPECT_EQ(switches_, (records::AdditionalSettings{false, true}));
}

TEST_F(DialogSettingsTest, SaveReplacesOnlyTheFirstServerAndStoresEmptyPortAsZero) {
    servers_ = {{"old", "a", "b", 1}, {"keep", "c", "d", 2}};
    auto dialog = open();
    child<QLineEdit>(dialog.get(), "address_1004")->setText("zolt.local");
    // An emptied port is stored as 0. The default 3312 appears when no server is stored, and does
    // not replace an empty field on save.
    child<QLineEdit>(dialog.get(), "port_1005")->setText("");
    child<QLineEdit>(dialog.get(), "operator_1006")->setText("Оператор");
    child<QLineEdit>(dialog.get(), "password_1007")->setText("pw");
    // The channel is added with the button first, so accept() finds nothing pending and asks no
    // question.
    enter_channel(*dialog, "3", "X", true);
    dialog->accept();
    ASSERT_EQ(servers_.size(), 2u);
    EXPECT_EQ(servers_[0], (records::ZoltServer{"zolt.local", "Оператор", "pw", 0}));
    // The dialog shows one server but must not drop the others: the second entry comes through the
    // save unchanged.
    EXPECT_EQ(servers_[1], (records::ZoltServer{"keep", "c", "d", 2}));
    ASSERT_EQ(channels_.size(), 1u);
    EXPECT_EQ(channels_[0], (records::AvtoChannelData{3, "X", 2, -1000}));
}

TEST_F(DialogSettingsTest, CancelLeavesTheCallersObjectsUntouched) {
    channels_ = {{1, "a", 1, 0}};
    auto dialog = open();
    // One change goes through the working list and one stays in a check box, so the cancel is
    // tested for both ways in which edits are held.
    enter_channel(*dialog, "2", "b", true);
    child<QCheckBox>(dialog.get(), "save_text_1027")->setChecked(true);
    child<QPushButton>(dialog.get(), "button_cancel_2")->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(channels_, (std::vector<records::AvtoChannelData>{{1, "a", 1, 0}}));
    EXPECT_TRUE(servers_.empty());
    EXPECT_EQ(switches_, records::AdditionalSettings{});
}

TEST_F(DialogSettingsTest, RetentionFieldsShowTheStoredValuesAndSaveOnlyValidOnes) {
    // After the two switches come the days to keep the archive and the least free space in
    // megabytes.
    switches_ = {true, true, 30, 2048};
    auto dialog = open();
    auto* days = child<QLineEdit>(dialog.get(), "keep_days_1029");
    auto* free_mb = child<QLineEdit>(dialog.get(), "min_free_mb_1030");
    EXPECT_EQ(days->text(), "30");
    EXPECT_EQ(free_mb->text(), "2048");
    // Only digits can be typed.
    for (QLineEdit* edit : {days, free_mb}) {
        QString text = QStringLiteral("-1x");
        int position = 0;
        EXPECT_EQ(edit->validator()->validate(text, position), QValidator::Invalid);
    }

    struct Case {
        QString days, free_mb;
        bool accepted;
    };
    // 36500 days and 1000000 MB are the largest values accepted, and each refused case is one
    // above a single limit. Two empty fields are accepted and stored as 0.
    const Case cases[] = {
        {"36501", "0", false}, {"7", "1000001", false}, {"36500", "1000000", true}, {"", "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE((c.days + " " + c.free_mb).toStdString());
        // Set again for each case, since an accepted one overwrites the switches, and the refused
        // ones are checked against these values.
        switches_ = {true, true, 30, 2048};
        // The former dialog is destroyed here, and days and free_mb above point into it, so the
        // loop looks the fields up again.
        dialog = open();
        child<QLineEdit>(dialog.get(), "keep_days_1029")->setText(c.days);
        child<QLineEdit>(dialog.get(), "min_free_mb_1030")->setText(c.free_mb);
        child<QPushButton>(dialog.get(), "button_save_1")->click();
        // The warning is still a child of the dialog after the click returns, so it can be counted
        // and read without an answer prepared for it.
        const auto warnings = dialog->findChildren<QMessageBox*>();
        if (c.accepted) {
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_TRUE(warnings.isEmpty());
            const int32_t expected_days = c.days.isEmpty() ? 0 : c.days.toInt();
            const int32_t expected_mb = c.free_mb.isEmpty() ? 0 : c.free_mb.toInt();
            EXPECT_EQ(switches_,
                      (records::AdditionalSettings{true, true, expected_days, expected_mb}));
        } else {
            EXPECT_NE(dialog->result(), QDialog::Accepted);
            ASSERT_EQ(warnings.size(), 1);
            // The warning has to name the limit that was broken: 36500 for the case with 36501
            // days, 1000000 for the other.
            EXPECT_TRUE(warnings[0]->text().contains(c.days == "36501" ? "36500" : "1000000"));
            EXPECT_EQ(switches_, (records::AdditionalSettings{true, true, 30, 2048}));
        }
    }
}

TEST_F(DialogSettingsTest, RefusesChannelsBeyondWhatTheFileKeeps) {
    // The channels go straight into the member before opening, so the list is full from the start
    // without passing the add checks. Cameras run from 1 to kMaxChannels.
    for (int camera = 1; camera <= static_cast<int>(ui::DialogSettings::kMaxChannels); ++camera) {
        channels_.push_back({camera, "p", 1, 0});
    }
    auto dialog = open();
    // Camera 100 is not in the list, so the refusal cannot be the one for a duplicate. The
    // expected text spells out 32 and has to follow kMaxChannels if that changes.
    enter_channel(*dialog, "100", "p", true);
    EXPECT_EQ(dialog->working_channels().size(), ui::DialogSettings::kMaxChannels);
    EXPECT_EQ(refusal(*dialog), "В списке уже 32 каналов, больше сохранить нельзя.");
}

}  // namespace
