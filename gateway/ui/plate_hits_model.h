// The search hits as a table: "Дата и время", "Камера", "Номер". Rows are
// only appended (as the search streams them) or all cleared. Each cell also
// gives a key under sort_role that orders as the column means (time, number,
// text). Window thread only.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "gateway/records/plate_search.h"

namespace kiv2zolt::ui {

class PlateHitsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int sort_role = Qt::UserRole;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    void append(std::vector<records::PlateHit> hits);
    void clear();
    const std::vector<records::PlateHit>& hits() const { return hits_; }

  private:
    std::vector<records::PlateHit> hits_;
};

}  // namespace kiv2zolt::ui
