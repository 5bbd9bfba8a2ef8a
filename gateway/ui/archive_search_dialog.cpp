#include "gateway/ui/archive_search_dialog.h"

#include <QDate>
#include <QFileDialog>
#include <QHeaderView>
#include <QImageReader>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QSaveFile>
#include <QStyle>
#include <algorithm>

#include "gateway/records/plate_hit_text.h"
#include "gateway/ui/archive_search.h"
#include "gateway/ui/plate_hits_model.h"
#include "ui_archive_search_dialog.h"

namespace {

records::DateKey date_key(const QDate& date) {
    return date.year() * 10000 + date.month() * 100 + date.day();
}

}  // namespace

ArchiveSearchDialog::ArchiveSearchDialog(std::string home, QWidget* parent,
                                         ArchiveSearch::SearchFunction search)
    : QDialog(parent),
      ui_(std::make_unique<Ui::ArchiveSearchDialog>()),
      home_(std::move(home)),
      model_(new PlateHitsModel(this)),
      search_(new ArchiveSearch(this, std::move(search))) {
    ui_->setupUi(this);
    ui_->results_view->setModel(model_);
    fit_columns();
    ui_->camera_edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,9}")), this));
    const QDate today = QDate::currentDate();
    ui_->from_date->setDate(today);
    ui_->to_date->setDate(today);
    ui_->progress_bar->setRange(0, 1);
    ui_->progress_bar->setValue(0);
    ui_->picture_label->setText(QStringLiteral("Выберите номер в списке"));

    connect(ui_->from_check, &QCheckBox::toggled, ui_->from_date, &QWidget::setEnabled);
    connect(ui_->to_check, &QCheckBox::toggled, ui_->to_date, &QWidget::setEnabled);
    connect(ui_->find_button, &QPushButton::clicked, this, &ArchiveSearchDialog::start_search);
    connect(ui_->plate_edit, &QLineEdit::returnPressed, this, &ArchiveSearchDialog::start_search);
    connect(ui_->cancel_button, &QPushButton::clicked, this, &ArchiveSearchDialog::cancel_search);
    connect(ui_->export_button, &QPushButton::clicked, this,
            &ArchiveSearchDialog::choose_export_file);
    connect(ui_->close_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->results_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ArchiveSearchDialog::show_selected_picture);
    connect(search_, &ArchiveSearch::hits_found, this, &ArchiveSearchDialog::add_hits);
    connect(search_, &ArchiveSearch::progress, this, &ArchiveSearchDialog::show_progress);
    connect(search_, &ArchiveSearch::finished, this, &ArchiveSearchDialog::search_done);
}

ArchiveSearchDialog::~ArchiveSearchDialog() = default;

void ArchiveSearchDialog::fit_columns() {
    // Wide enough for the longest text a column can hold and for its title;
    // the plate takes the rest.
    QTableView* view = ui_->results_view;
    QHeaderView* header = view->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStretchLastSection(true);
    const int padding = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                        view->fontMetrics().averageCharWidth() * 2;
    const auto width = [&](int column, const QString& widest_cell) {
        const QString title = model_->headerData(column, Qt::Horizontal).toString();
        return std::max(header->fontMetrics().horizontalAdvance(title),
                        view->fontMetrics().horizontalAdvance(widest_cell)) +
               padding;
    };
    view->setColumnWidth(0, width(0, QStringLiteral("00.00.0000 00:00:00")));
    view->setColumnWidth(1, width(1, QStringLiteral("0000")));
}

bool ArchiveSearchDialog::searching() const {
    return search_->running();
}

void ArchiveSearchDialog::start_search() {
    records::PlateQuery query;
    query.fragment = ui_->plate_edit->text().trimmed().toStdString();
    if (ui_->from_check->isChecked()) query.from = date_key(ui_->from_date->date());
    if (ui_->to_check->isChecked()) query.to = date_key(ui_->to_date->date());
    if (query.from && query.to && *query.from > *query.to) {
        ui_->status_label->setText(QStringLiteral("Дата «С» позже даты «По»."));
        return;
    }
    const QString camera = ui_->camera_edit->text().trimmed();
    if (!camera.isEmpty()) {
        bool ok = false;
        query.camera = camera.toInt(&ok);
        if (!ok) {
            ui_->status_label->setText(QStringLiteral("Камера — это номер камеры."));
            return;
        }
    }
    model_->clear();
    truncated_ = false;
    show_selected_picture();
    ui_->progress_bar->setRange(0, 1);
    ui_->progress_bar->setValue(0);
    ui_->status_label->setText(QStringLiteral("Поиск…"));
    set_searching(true);
    search_->start(home_, query);
}

void ArchiveSearchDialog::cancel_search() {
    search_->cancel();
}

void ArchiveSearchDialog::set_searching(bool on) {
    ui_->find_button->setEnabled(!on);
    ui_->cancel_button->setEnabled(on);
    ui_->export_button->setEnabled(!on && model_->rowCount() > 0);
}

void ArchiveSearchDialog::add_hits(std::vector<records::PlateHit> hits) {
    const std::size_t room = static_cast<std::size_t>(kMaxRows - model_->rowCount());
    if (hits.size() > room) {
        hits.resize(room);
        truncated_ = true;
        search_->cancel();
    }
    const bool first = model_->rowCount() == 0;
    model_->append(std::move(hits));
    if (first && model_->rowCount() > 0) ui_->results_view->selectRow(0);
}

void ArchiveSearchDialog::show_progress(int done, int total) {
    ui_->progress_bar->setRange(0, std::max(total, 1));
    ui_->progress_bar->setValue(total > 0 ? done : 1);
}

void ArchiveSearchDialog::search_done(const records::SearchSummary& summary) {
    set_searching(false);
    const int shown = model_->rowCount();
    QString text;
    if (truncated_) {
        text = QStringLiteral("Показаны первые %1 найденных номеров; уточните поиск.").arg(shown);
    } else if (shown == 0) {
        text = summary.cancelled ? QStringLiteral("Поиск остановлен, ничего не найдено.")
                                 : QStringLiteral("Ничего не найдено.");
    } else {
        text = QStringLiteral("Найдено номеров: %1.").arg(shown);
        if (summary.cancelled) text += QStringLiteral(" Поиск остановлен.");
    }
    if (summary.days == 0 && !summary.cancelled) {
        text += QStringLiteral(" В архиве нет журналов за эти дни.");
    }
    if (summary.skipped_lines > 0) {
        text += QStringLiteral(" Пропущено строк журнала: %1.").arg(summary.skipped_lines);
    }
    if (summary.unreadable_days > 0) {
        text += QStringLiteral(" Не удалось прочитать журналов: %1.").arg(summary.unreadable_days);
    }
    ui_->status_label->setText(text);
    emit search_finished(summary);
}

void ArchiveSearchDialog::show_selected_picture() {
    QLabel* label = ui_->picture_label;
    shown_picture_.clear();
    label->setPixmap(QPixmap());
    const QModelIndex current = ui_->results_view->selectionModel()->currentIndex();
    if (!current.isValid() || current.row() >= model_->rowCount()) {
        label->setText(QStringLiteral("Выберите номер в списке"));
        return;
    }
    const records::PlateHit& hit = model_->hits()[static_cast<std::size_t>(current.row())];
    if (hit.picture.empty()) {
        label->setText(QStringLiteral("Снимок не сохранён"));
        return;
    }
    const QString path = QString::fromStdString(hit.picture);
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        label->setText(QStringLiteral("Не удалось открыть снимок"));
        return;
    }
    label->setPixmap(QPixmap::fromImage(
        image.scaled(label->contentsRect().size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    shown_picture_ = path;
}

bool ArchiveSearchDialog::export_csv(const QString& path, QString* error) const {
    QSaveFile file(path);
    std::string text = records::csv_header();
    for (const records::PlateHit& hit : model_->hits()) text += records::csv_row(hit);
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    file.write(text.data(), static_cast<qint64>(text.size())) ==
                        static_cast<qint64>(text.size()) &&
                    file.commit();
    if (!ok && error != nullptr) *error = file.errorString();
    return ok;
}

void ArchiveSearchDialog::choose_export_file() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт CSV"),
                                     QStringLiteral("plates.csv"), QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) return;
    QString error;
    if (!export_csv(path, &error)) {
        QMessageBox::warning(this, QStringLiteral("Экспорт CSV"),
                             QStringLiteral("Не удалось записать файл %1: %2").arg(path, error));
        return;
    }
    ui_->status_label->setText(
        QStringLiteral("Сохранено номеров: %1 в файл %2.").arg(model_->rowCount()).arg(path));
}
