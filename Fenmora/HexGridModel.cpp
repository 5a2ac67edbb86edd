/*
 * Serves a byte buffer to a table view as offset, hexadecimal and character cells, worked out when
 * the view asks for them. ShowData replaces the buffer inside a model reset; the row count, cells
 * and headers then follow from bytes_ and shown_.
 */
#include "Fenmora/HexGridModel.h"

#include "KQLib/forms/NandAccess.h"

namespace {

constexpr int kColumns = 34;
constexpr int kEmptyRows = 32;

}  // namespace

HexGridModel::HexGridModel(int offsetDigits, QObject* parent)
    : QAbstractTableModel(parent), offsetDigits_(offsetDigits) {}

void HexGridModel::ShowData(std::vector<u8> bytes) {
    beginResetModel();
    // Integer division drops a partial row: 40 bytes become 32, which is two rows.
    bytes.resize(bytes.size() / 16 * 16);
    bytes_ = std::move(bytes);
    shown_ = true;
    endResetModel();
}

int HexGridModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent has no rows.
    if (parent.isValid()) return 0;
    return shown_ ? static_cast<int>(bytes_.size() / 16) : kEmptyRows;
}

int HexGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant HexGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole) return {};
    const size_t row = static_cast<size_t>(index.row());
    const int col = index.column();
    if (col == 0) return QString::fromStdString(HexGridOffset(row * 16, shown_ ? 6 : offsetDigits_));
    if (!shown_ || col == 17) return {};
    // Both halves of a row lead to the same byte: row 2, column 5 gives 36, and so does column 22.
    const size_t at = row * 16 + static_cast<size_t>(col <= 16 ? col - 1 : col - 18);
    if (at >= bytes_.size()) return {};
    return QString::fromStdString(col <= 16 ? HexGridByte(bytes_[at]) : HexGridChar(bytes_[at]));
}

QVariant HexGridModel::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole || o != Qt::Horizontal) return {};
    if (section == 0) return shown_ ? QString("Offset (h)") : QString();
    // Column 11 is headed "A" before data is shown and "0A" after. The character columns count in
    // decimal, so column 28 is headed "10".
    if (section >= 1 && section <= 16) return QString::asprintf(shown_ ? "%02X" : "%X", section - 1);
    if (section >= 18) return QString::number(section - 18);
    return {};
}
