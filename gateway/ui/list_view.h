// Helpers for the report-style lists of the settings dialogs: a table with
// left-aligned column titles, full-row selection, grid lines and several rows
// selectable; each row may carry a number as its item data. The column widths
// grow with the list's font and the last column fills the rest of the list.
#pragma once

#include <QString>
#include <cstddef>
#include <initializer_list>
#include <vector>

class QTableWidget;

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

}  // namespace kiv2zolt::ui
