// Helpers for the report-style lists of the settings dialogs: a table with
// left-aligned column titles, full-row selection, grid lines and several rows
// selectable; each row may carry a number as its item data. The column widths
// grow with the list's font and the last column fills the rest of the list.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <vector>

class QTableWidget;
class QWidget;

namespace kiv2zolt::ui {

struct ListColumn {
    QString title;
    int width;  // pixels for the reference font (see DialogUnits)
};

void setup_report_view(QTableWidget* list, std::initializer_list<ListColumn> columns);

// Appends a row; `data` is stored with its first cell.
void append_row(QTableWidget* list, const std::vector<QString>& texts, int data = 0);

// The first row whose item data equals `data`, or -1.
int find_row_by_data(const QTableWidget* list, int data);

// Adds the row to the selection and makes it the current row.
void select_row(QTableWidget* list, int row);

// Indices of the selected rows below `limit`, in ascending order.
std::vector<int> selected_rows(const QTableWidget* list, std::size_t limit);

// The keys of a list with the fields that add to it: Enter (or the keypad's
// Enter) in any of `fields` runs `add` and goes no further, so the dialog's
// default button never saves past a row that was typed; Delete in `list`
// runs `remove`. The filter lives as long as `dialog`.
void route_list_keys(QWidget* dialog, std::initializer_list<QWidget*> fields,
                     std::function<void()> add, QTableWidget* list, std::function<void()> remove);

// Tells the operator in `dialog` why "Добавить" did nothing (a warning box,
// window-modal, named "add_refused") and puts the focus on `field`.
void show_add_refusal(QWidget* dialog, QWidget* field, const QString& reason);

// Asks whether the row typed in the fields but not added should be added
// before saving (a box named "unadded_row"): Yes, No, or Cancel (keep editing).
int ask_unadded_row(QWidget* dialog, const QString& row);

}  // namespace kiv2zolt::ui
