/*
 * Sets up table widgets as row lists and handles the input around them. A number stored under
 * Qt::UserRole in a row's first cell ties the row to the caller's data: append_row writes it and
 * find_row_by_data reads it back. One event filter turns key presses in the entry fields and the
 * list into the caller's add and remove callbacks, and two message boxes cover entries that were
 * refused or never added.
 */
#include "gateway/ui/list_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableWidget>
#include <algorithm>
#include <utility>

#include "gateway/ui/dialog_units.h"

namespace kiv2zolt::ui {

namespace {

// One filter object serves the fields and the list, telling them apart by comparing the watched
// pointer. Returning true consumes the key press; returning false lets the widget handle it as
// usual.
class ListKeys : public QObject {
  public:
    ListKeys(QObject* parent, std::vector<QObject*> fields, std::function<void()> add,
             QObject* list, std::function<void()> remove)
        : QObject(parent),
          fields_(std::move(fields)),
          add_(std::move(add)),
          list_(list),
          remove_(std::move(remove)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
            std::find(fields_.begin(), fields_.end(), watched) != fields_.end()) {
            add_();
            return true;
        }
        if (key == Qt::Key_Delete && watched == list_) {
            remove_();
            return true;
        }
        return false;
    }

  private:
    std::vector<QObject*> fields_;
    std::function<void()> add_;
    QObject* list_;
    std::function<void()> remove_;
};

}  // namespace

void setup_report_view(QTableWidget* list, std::initializer_list<ListColumn> columns) {
    const DialogUnits units(list->font());
    list->setColumnCount(static_cast<int>(columns.size()));
    int column = 0;
    for (const ListColumn& c : columns) {
        auto* header = new QTableWidgetItem(c.title);
        header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        list->setHorizontalHeaderItem(column, header);
        // A width of 120 becomes 140 when the font's average character is 7 pixels wide: 120 * 7 /
        // 6.
        list->setColumnWidth(column, units.scale_reference_width(c.width));
        ++column;
    }
    // The last column takes what the others leave, so the header spans the list.
    list->horizontalHeader()->setStretchLastSection(true);
    list->verticalHeader()->setVisible(false);
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 4);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(true);
}

// With empty texts the row gets no cells, so its number is not stored.
void append_row(QTableWidget* list, const std::vector<QString>& texts, int data) {
    const int row = list->rowCount();
    list->insertRow(row);
    for (int column = 0; column < static_cast<int>(texts.size()); ++column) {
        auto* item = new QTableWidgetItem(texts[column]);
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        if (column == 0) item->setData(Qt::UserRole, data);
        list->setItem(row, column, item);
    }
}

int find_row_by_data(const QTableWidget* list, int data) {
    for (int row = 0; row < list->rowCount(); ++row) {
        const QTableWidgetItem* item = list->item(row, 0);
        // A first cell without a number reads as 0, the same as the default of append_row, so a
        // search for 0 stops at the first such row.
        if (item && item->data(Qt::UserRole).toInt() == data) return row;
    }
    return -1;
}

void select_row(QTableWidget* list, int row) {
    QItemSelectionModel* selection = list->selectionModel();
    const QModelIndex index = list->model()->index(row, 0);
    selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the current row without touching the selection, so rows selected earlier stay
    // selected.
    selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    list->scrollTo(index);
}

std::vector<int> selected_rows(const QTableWidget* list, std::size_t limit) {
    std::vector<int> rows;
    for (const QModelIndex& index : list->selectionModel()->selectedRows()) {
        // With a limit of 3, selected rows 1 and 4 give only row 1, so the results can index a
        // container of that size.
        if (index.row() >= 0 && static_cast<std::size_t>(index.row()) < limit) {
            rows.push_back(index.row());
        }
    }
    // The selection model promises no row order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void route_list_keys(QWidget* dialog, std::initializer_list<QWidget*> fields,
                     std::function<void()> add, QTableWidget* list, std::function<void()> remove) {
    // The dialog becomes the parent and deletes the filter, so whatever the callbacks capture must
    // live as long as the dialog.
    auto* keys = new ListKeys(dialog, std::vector<QObject*>(fields.begin(), fields.end()),
                              std::move(add), list, std::move(remove));
    for (QWidget* field : fields) field->installEventFilter(keys);
    list->installEventFilter(keys);
}

void show_add_refusal(QWidget* dialog, QWidget* field, const QString& reason) {
    field->setFocus();
    // The refused text is selected so that typing replaces it.
    if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
    auto* box = new QMessageBox(QMessageBox::Warning, dialog->windowTitle(), reason,
                                QMessageBox::Ok, dialog);
    box->setObjectName(QStringLiteral("add_refused"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the box lives on the heap and deletes itself when closed.
    box->open();
}

// Blocks until answered and returns the chosen button's value; Escape counts as Cancel.
int ask_unadded_row(QWidget* dialog, const QString& row) {
    QMessageBox box(QMessageBox::Question, dialog->windowTitle(),
                    QStringLiteral("%1 не добавлен в список. Добавить перед сохранением?").arg(row),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, dialog);
    box.setObjectName(QStringLiteral("unadded_row"));
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec();
}

}  // namespace kiv2zolt::ui
