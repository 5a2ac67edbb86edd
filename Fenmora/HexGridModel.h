// The byte grid of the NAND access dialog as a model over a buffer: column 0 the row's offset,
// columns 1-16 the row's bytes in hexadecimal, column 17 empty, columns 18-33 the same bytes as
// characters. A 16 KB page is 1,024 rows; only the rows in view are ever formatted.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "KQLib/records/KQTypes.h"

class HexGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // offsetDigits: the offsets' hexadecimal digits before the first data is shown.
    HexGridModel(int offsetDigits, QObject* parent);

    // Shows bytes (a multiple of 16; a partial last row is left out).
    void ShowData(std::vector<u8> bytes);
    const std::vector<u8>& bytes() const { return bytes_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

private:
    std::vector<u8> bytes_;
    int offsetDigits_;
    bool shown_ = false;  // before the first data the grid holds 32 empty rows
};
