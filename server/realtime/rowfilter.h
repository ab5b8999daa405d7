#pragma once

#include <optional>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tolvan::server {

/// A row-change filter as the realtime clients write it: `column=op.value` with op one of eq,
/// neq, lt, lte, gt, gte, in (value `(a,b,c)`).
struct RowFilter
{
    QString column;
    QString op;
    QStringList values;

    /// Parses a filter text; nothing when it is malformed. An empty text gives a filter that
    /// matches every row.
    static std::optional<RowFilter> parse(const QString &text);
    bool matches(const QJsonObject &row) const;
};

} // namespace tolvan::server
