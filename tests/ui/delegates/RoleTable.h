#pragma once

#include <QAbstractTableModel>
#include <QVariant>

#include <map>
#include <tuple>

namespace kalvren::test {

// A table whose cells answer, role by role, exactly the values a test gives them, and nothing
// else: the edit role apart from the display role, values of any type.
class RoleTable : public QAbstractTableModel {
public:
    RoleTable(int rows, int columns) : m_rows(rows), m_columns(columns) { }

    // Sets (or with an invalid value removes) one role of one cell and announces it.
    void Set(int row, int column, int role, const QVariant& value)
    {
        const Key key { row, column, role };
        if (value.isValid())
            m_values[key] = value;
        else
            m_values.erase(key);
        emit dataChanged(index(row, column), index(row, column), { role });
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_columns;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto found = m_values.find(Key { index.row(), index.column(), role });
        return found == m_values.end() ? QVariant() : found->second;
    }

private:
    using Key = std::tuple<int, int, int>;
    const int m_rows;
    const int m_columns;
    std::map<Key, QVariant> m_values;
};

} // namespace kalvren::test
