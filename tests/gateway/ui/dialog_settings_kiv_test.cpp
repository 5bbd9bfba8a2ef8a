/*
 * Drives the KIV server dialog through its widgets and compares the table, the working list and
 * the caller's vector. Typed servers first go into the dialog's working list, and accepting the
 * dialog copies that list into servers_, so a test can tell an edit from a save. Refusals are read
 * from a message box that stays a child of the dialog after the click. Tests that need other
 * stored data change servers_ and build the dialog again, and must then fetch list_ anew before
 * using it.
 */
#include "gateway/ui/dialog_settings_kiv.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include "tests/gateway/ui/ui_test_support.h"

using namespace kiv2zolt;

namespace {

class DialogSettingsKivTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dialog_ = std::make_unique<ui::DialogSettingsKIV>(servers_);
        list_ = dialog_->findChild<QTableWidget*>("server_list_1018");
        ASSERT_NE(list_, nullptr);
    }
    // Fills all three fields and clicks the add button, so nothing left from an earlier call takes
    // part. Whether the server was taken shows in the row count, and the reason for a refusal in
    // refusal().
    void add(const QString& address, const QString& port, const QString& password) {
        dialog_->findChild<QLineEdit*>("address_1017")->setText(address);
        dialog_->findChild<QLineEdit*>("port_1019")->setText(port);
        dialog_->findChild<QLineEdit*>("password_1020")->setText(password);
        dialog_->findChild<QPushButton*>("button_add_1021")->click();
    }
    QStringList row(int r) const { return {list_->item(r, 0)->text(), list_->item(r, 1)->text()}; }
    QLineEdit* field(const char* name) const { return dialog_->findChild<QLineEdit*>(name); }
    // The text of the refusal shown since the last call, or empty.
    QString refusal() {
        // The box is deleted once read. Left alive, it would be found again by name, and the next
        // call would report an old reason as a new one.
        auto* box = dialog_->findChild<QMessageBox*>("add_refused");
        if (box == nullptr) return {};
        const QString text = box->text();
        delete box;
        return text;
    }

    // The third value, 1000, differs from the 524288 that added servers get, which keeps the
    // stored entry apart from new ones. The vector is declared before the dialog that is opened on
    // it, so it is destroyed later.
    std::vector<records::KivServer> servers_{{"stored", "pw", 1000, 6000}};
    std::unique_ptr<ui::DialogSettingsKIV> dialog_;
    // Owned by the dialog, so it dangles once dialog_ is replaced.
    QTableWidget* list_ = nullptr;
};

TEST_F(DialogSettingsKivTest, OpensWithTheStoredListAndDefaultEdits) {
    ASSERT_EQ(list_->rowCount(), 1);
    EXPECT_EQ(list_->columnCount(), 2);  // no password column
    EXPECT_EQ(list_->horizontalHeaderItem(0)->text(), "Адрес");
    EXPECT_EQ(list_->horizontalHeaderItem(1)->text(), "Порт");
    EXPECT_EQ(row(0), (QStringList{"stored", "6000"}));
    // The port field starts with the default, not with the 6000 of the stored server, because no
    // row has been brought into the fields yet.
    EXPECT_EQ(dialog_->findChild<QLineEdit*>("port_1019")->text(), "5001");
    EXPECT_EQ(dialog_->findChild<QLineEdit*>("address_1017")->text(), "");
    EXPECT_EQ(dialog_->findChild<QLineEdit*>("password_1020")->echoMode(), QLineEdit::Password);
}

TEST_F(DialogSettingsKivTest, FixedTexts) {
    QStringList expected{"caption: Сервера KIV",
                         "Адрес",
                         "Порт",
                         "Пароль",
                         "Добавить",
                         "Удалить",
                         "Сохранить",
                         "Отмена"};
    // Sorted so that the comparison does not depend on the order in which the widgets are found;
    // fixed_texts has to give its list in the same order.
    expected.sort();
    EXPECT_EQ(ui_test::fixed_texts(dialog_.get()), expected);
}

TEST_F(DialogSettingsKivTest, AddRules) {
    add("10.0.0.5", "0", "x");  // port 0 stands for 5001
    ASSERT_EQ(list_->rowCount(), 2);
    EXPECT_EQ(row(1), (QStringList{"10.0.0.5", "5001"}));
    // The test types neither 524288 nor 5001: the dialog puts in both, the port in place of the 0.
    EXPECT_EQ(dialog_->working_servers()[1], (records::KivServer{"10.0.0.5", "x", 524288, 5001}));
    EXPECT_EQ(refusal(), "");

    // Each refusal says why, and the list stays as it was.
    const struct {
        // In the first case port 0 turns into 5001 before the duplicate check, so it collides with
        // the server added above, and the message names 5001. The other cases each leave one field
        // empty.
        const char *address, *port, *password, *reason;
    } refused[] = {
        {"10.0.0.5", "0", "x", "Сервер 10.0.0.5:5001 уже есть в списке с этим паролем."},
        {"10.0.0.6", "5001", "", "Введите пароль сервера."},
        {"", "5001", "y", "Введите адрес сервера."},
        {"10.0.0.7", "", "y", "Введите порт сервера."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.reason);
        add(c.address, c.port, c.password);
        EXPECT_EQ(refusal(), c.reason);
        EXPECT_EQ(list_->rowCount(), 2);
    }

    add("10.0.0.5", "5002", "y");  // another port: another server
    add("HOST", "5001", "y");
    add("host", "5001", "y");  // letter case makes another server
    ASSERT_EQ(list_->rowCount(), 5);
    EXPECT_EQ(row(2), (QStringList{"10.0.0.5", "5002"}));
    EXPECT_EQ(row(3), (QStringList{"HOST", "5001"}));
    EXPECT_EQ(row(4), (QStringList{"host", "5001"}));
    // The edits keep their texts after an addition.
    EXPECT_EQ(field("address_1017")->text(), "host");
}

// Enter in any of the three fields adds the server; it never reaches
// "Сохранить", the dialog's default button.
TEST_F(DialogSettingsKivTest, EnterInAFieldAddsTheServer) {
    dialog_->show();
    QSignalSpy finished(dialog_.get(), &QDialog::finished);
    const char* fields[] = {"address_1017", "port_1019", "password_1020"};
    for (int i = 0; i < 3; ++i) {
        field("address_1017")->setText(QString("10.0.0.%1").arg(i));
        field("password_1020")->setText("pw");
        QTest::keyClick(field(fields[i]), Qt::Key_Return);
        // One server is stored, so the counts run 2, 3, 4. The port keeps its default, and a new
        // address each time keeps the duplicate rule out of the way.
        EXPECT_EQ(list_->rowCount(), 2 + i) << fields[i];
    }
    QTest::keyClick(field("password_1020"), Qt::Key_Enter);  // the keypad's, refused
    EXPECT_EQ(refusal(), "Сервер 10.0.0.2:5001 уже есть в списке с этим паролем.");
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(dialog_->isVisible());
}

// A selected row comes into the fields, without its password; a new
// password given there and added replaces the stored one.
TEST_F(DialogSettingsKivTest, SelectingARowLetsItsPasswordChange) {
    servers_.push_back({"second", "old", 524288, 5002});
    servers_[0].password_unreadable = true;  // stored with a key this machine lacks
    // The dialog takes its list in when it is built, so the changes to servers_ above have to come
    // first.
    dialog_ = std::make_unique<ui::DialogSettingsKIV>(servers_);
    list_ = dialog_->findChild<QTableWidget*>("server_list_1018");
    // Typed text must be wiped by the selection; otherwise it could be added as the password of
    // the selected server.
    field("password_1020")->setText("typed");
    list_->selectRow(1);
    EXPECT_EQ(field("address_1017")->text(), "second");
    EXPECT_EQ(field("port_1019")->text(), "5002");
    EXPECT_EQ(field("password_1020")->text(), "");
    field("password_1020")->setText("new");
    dialog_->findChild<QPushButton*>("button_add_1021")->click();
    // Address and port match a listed server and the password differs, so the entry is replaced in
    // place and the count stays 2.
    EXPECT_EQ(list_->rowCount(), 2);
    EXPECT_EQ(dialog_->working_servers()[1], (records::KivServer{"second", "new", 524288, 5002}));

    // An unreadable password counts as none: the same text can be given.
    list_->selectRow(0);
    // Address, port and password equal the stored entry, which would normally be refused as a
    // duplicate. The unreadable mark lets it through, and the addition clears the mark.
    field("password_1020")->setText("pw");
    dialog_->findChild<QPushButton*>("button_add_1021")->click();
    EXPECT_EQ(refusal(), "");
    EXPECT_FALSE(dialog_->working_servers()[0].password_unreadable);
}

TEST_F(DialogSettingsKivTest, DeleteKeyRemovesTheSelectedRows) {
    add("a", "1", "p");
    add("b", "2", "p");
    list_->clearSelection();
    // Select adds to the selection and Rows widens it to the full row. Rows 0 and 2 are apart on
    // purpose: once row 0 is gone, old row 2 sits at index 1, so removal has to allow for the
    // shift. "a" must remain.
    list_->selectionModel()->select(list_->model()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list_->selectionModel()->select(list_->model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(list_, Qt::Key_Delete);
    ASSERT_EQ(list_->rowCount(), 1);
    EXPECT_EQ(row(0), (QStringList{"a", "1"}));
}

// "Сохранить" with a server typed but not added asks: Yes adds it (or, when
// it cannot be added, keeps the dialog open with the reason), No saves
// without it, Cancel goes back to the dialog.
TEST_F(DialogSettingsKivTest, SavingWithAnUnaddedServerAsks) {
    // The last column is the size of servers_ afterwards, starting from one. Only an accepted
    // dialog with the answer Yes makes it 2; a Yes that is refused for the empty password leaves
    // the dialog unaccepted and the list as it was.
    const struct {
        const char* name;
        const char* password;
        QMessageBox::StandardButton answer;
        bool accepted;
        std::size_t saved;
    } cases[] = {
        {"yes", "pw", QMessageBox::Yes, true, 2},
        {"no", "pw", QMessageBox::No, true, 1},
        {"cancel", "pw", QMessageBox::Cancel, false, 1},
        {"yes_but_refused", "", QMessageBox::Yes, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, since an accepted Yes leaves two servers behind.
        servers_ = {{"stored", "pw", 1000, 6000}};
        dialog_ = std::make_unique<ui::DialogSettingsKIV>(servers_);
        field("address_1017")->setText("typed");
        field("password_1020")->setText(c.password);
        QString question;
        // Set up before the click, because the question appears while the click is still being
        // handled.
        auto answered = ui_test::answer_message_box(c.answer, &question);
        dialog_->findChild<QPushButton*>("button_save_1")->click();
        EXPECT_TRUE(*answered);
        EXPECT_EQ(question, "Сервер typed:5001 не добавлен в список. Добавить перед сохранением?");
        EXPECT_EQ(dialog_->result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(servers_.size(), c.saved);
        if (std::string(c.name) == "yes_but_refused") {
            EXPECT_EQ(refusal(), "Введите пароль сервера.");
        }
    }
    // Fields that show a listed server ask nothing.
    dialog_ = std::make_unique<ui::DialogSettingsKIV>(servers_);
    list_ = dialog_->findChild<QTableWidget*>("server_list_1018");
    // The selection fills in address and port but leaves the password empty, and that still counts
    // as the listed server. No answer is prepared here, so a question would have nobody to close
    // it.
    list_->selectRow(0);
    dialog_->accept();
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
}

TEST_F(DialogSettingsKivTest, DeletingEveryRowAndSavingStoresAnEmptyList) {
    add("a", "1", "p");
    add("b", "2", "p");
    list_->selectAll();
    dialog_->findChild<QPushButton*>("button_delete_1022")->click();
    EXPECT_EQ(list_->rowCount(), 0);
    EXPECT_FALSE(servers_.empty());  // only on save
    dialog_->findChild<QPushButton*>("button_save_1")->click();
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    EXPECT_TRUE(servers_.empty());
}

TEST_F(DialogSettingsKivTest, CancelDiscardsTheChanges) {
    const std::vector<records::KivServer> before = servers_;
    add("new", "7000", "p");
    dialog_->findChild<QPushButton*>("button_cancel_2")->click();
    EXPECT_EQ(dialog_->result(), QDialog::Rejected);
    EXPECT_EQ(servers_, before);
}

TEST_F(DialogSettingsKivTest, SaveCopiesTheWorkingList) {
    add("new", "7000", "p");
    // The fields still hold the server just added, but as it is in the list, saving goes through
    // without a question.
    dialog_->accept();
    ASSERT_EQ(servers_.size(), 2u);
    EXPECT_EQ(servers_[1], (records::KivServer{"new", "p", 524288, 7000}));
}

TEST_F(DialogSettingsKivTest, RefusesServersBeyondWhatTheFileKeeps) {
    // Starts at 1 because the stored server takes the first place, so the loop fills the list
    // exactly to kMaxServers. Each address is new, which leaves the limit as the one reason to
    // refuse the next.
    for (int i = 1; i < static_cast<int>(ui::DialogSettingsKIV::kMaxServers); ++i) {
        add(QString("h%1").arg(i), "1", "p");
    }
    EXPECT_EQ(dialog_->working_servers().size(), ui::DialogSettingsKIV::kMaxServers);
    add("one-more", "1", "p");
    EXPECT_EQ(dialog_->working_servers().size(), ui::DialogSettingsKIV::kMaxServers);
    EXPECT_EQ(refusal(), "В списке уже 31 серверов, больше сохранить нельзя.");
}

}  // namespace
