#include "gateway/ui/dialog_settings_kiv.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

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
    void add(const QString& address, const QString& port, const QString& password) {
        dialog_->findChild<QLineEdit*>("address_1017")->setText(address);
        dialog_->findChild<QLineEdit*>("port_1019")->setText(port);
        dialog_->findChild<QLineEdit*>("password_1020")->setText(password);
        dialog_->findChild<QPushButton*>("button_add_1021")->click();
    }
    QStringList row(int r) const { return {list_->item(r, 0)->text(), list_->item(r, 1)->text()}; }

    std::vector<records::KivServer> servers_{{"stored", "pw", 1000, 6000}};
    std::unique_ptr<ui::DialogSettingsKIV> dialog_;
    QTableWidget* list_ = nullptr;
};

TEST_F(DialogSettingsKivTest, OpensWithTheStoredListAndDefaultEdits) {
    ASSERT_EQ(list_->rowCount(), 1);
    EXPECT_EQ(list_->columnCount(), 2);  // no password column
    EXPECT_EQ(list_->horizontalHeaderItem(0)->text(), "Адрес");
    EXPECT_EQ(list_->horizontalHeaderItem(1)->text(), "Порт");
    EXPECT_EQ(row(0), (QStringList{"stored", "6000"}));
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
    expected.sort();
    EXPECT_EQ(ui_test::fixed_texts(dialog_.get()), expected);
}

TEST_F(DialogSettingsKivTest, AddRules) {
    add("10.0.0.5", "0", "x");  // port 0 stands for 5001
    ASSERT_EQ(list_->rowCount(), 2);
    EXPECT_EQ(row(1), (QStringList{"10.0.0.5", "5001"}));
    EXPECT_EQ(dialog_->working_servers()[1], (records::KivServer{"10.0.0.5", "x", 524288, 5001}));

    add("10.0.0.5", "5001", "y");  // same host and port
    add("10.0.0.5", "0", "y");     // same, through the default
    add("10.0.0.6", "5001", "");   // a password is required
    add("", "5001", "y");          // an address is required
    add("10.0.0.7", "", "y");      // a port is required
    EXPECT_EQ(list_->rowCount(), 2);

    add("10.0.0.5", "5002", "y");  // another port: another server
    add("HOST", "5001", "y");
    add("host", "5001", "y");  // letter case makes another server
    ASSERT_EQ(list_->rowCount(), 5);
    EXPECT_EQ(row(2), (QStringList{"10.0.0.5", "5002"}));
    EXPECT_EQ(row(3), (QStringList{"HOST", "5001"}));
    EXPECT_EQ(row(4), (QStringList{"host", "5001"}));
    // The edits keep their texts after an addition.
    EXPECT_EQ(dialog_->findChild<QLineEdit*>("address_1017")->text(), "host");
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
    dialog_->accept();
    ASSERT_EQ(servers_.size(), 2u);
    EXPECT_EQ(servers_[1], (records::KivServer{"new", "p", 524288, 7000}));
}

TEST_F(DialogSettingsKivTest, RefusesServersBeyondWhatTheFileKeeps) {
    for (int i = 1; i < static_cast<int>(ui::DialogSettingsKIV::kMaxServers); ++i) {
        add(QString("h%1").arg(i), "1", "p");
    }
    EXPECT_EQ(dialog_->working_servers().size(), ui::DialogSettingsKIV::kMaxServers);
    add("one-more", "1", "p");
    EXPECT_EQ(dialog_->working_servers().size(), ui::DialogSettingsKIV::kMaxServers);
}

}  // namespace
