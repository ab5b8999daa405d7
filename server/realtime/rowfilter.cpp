/*
 * Parses filter text of the form column=op.value into a RowFilter and tests JSON rows against it.
 * parse checks the shape with one pattern, splits an in-list into items and keeps the column,
 * operator and values; matches reads the row's cell for that column and orders it against the
 * values through compare. Empty filter text gives a filter with no column, which matches every
 * row.
 */
#include "rowfilter.h"

#include <QRegularExpression>

namespace tolvan::server {

std::optional<RowFilter> RowFilter::parse(const QString &text)
{
    if (text.isEmpty())
        return RowFilter{};
    static const QRegularExpression pattern(
        QStringLiteral("^([a-z_][a-z0-9_]*)=(eq|neq|lt|lte|gt|gte|in)\\.(.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    const auto match = pattern.match(text);
    // Text that fails the pattern, such as an uppercase column or an unknown operator, is refused
    // with nullopt.
    if (!match.hasMatch())
        return std::nullopt;
    RowFilter filter{match.captured(1), match.captured(2), {}};
    QString value = match.captured(3);
    if (filter.op == QLatin1String("in")) {
        if (!value.startsWith(u'(') || !value.endsWith(u')'))
            return std::nullopt;
        // Strips the parentheses, then each item is trimmed and loses one pair of enclosing
        // quotes: in.(1, "a b") yields the items 1 and a b.
        value = value.mid(1, value.size() - 2);
        for (QString item : value.split(u',')) {
            item = item.trimmed();
            if (item.size() >= 2 && item.startsWith(u'"') && item.endsWith(u'"'))
                item = item.mid(1, item.size() - 2);
            filter.values.append(item);
        }
        // Lists of more than 100 items are refused.
        if (filter.values.size() > 100)
            return std::nullopt;
    } else {
        filter.values.append(value);
    }
    return filter;
}

namespace {
// Compares a row value with a filter value: numerically when both are numbers, else as text.
int compare(const QJsonValue &cell, const QString &wanted, bool *comparable)
{
    *comparable = true;
    if (cell.isDouble()) {
        bool ok = false;
        const double w = wanted.toDouble(&ok);
        if (ok)
            return cell.toDouble() < w ? -1 : (cell.toDouble() > w ? 1 : 0);
    }
    QString text;
    if (cell.isBool())
        text = cell.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    else if (cell.isDouble())
        text = QString::number(cell.toDouble(), 'g', 17);
    else if (cell.isString())
        text = cell.toString();
    else {
        *comparable = false;
        return 0;
    }
    return QString::compare(text, wanted);
}
} // namespace

bool RowFilter::matches(const QJsonObject &row) const
{
    if (column.isEmpty())
        return true;
    const QJsonValue cell = row.value(column);
    // A missing or null cell never matches, not even under neq.
    if (cell.isUndefined() || cell.isNull())
        return false;
    bool comparable = false;
    if (op == QLatin1String("in")) {
        // in matches when any one item compares equal.
        for (const QString &value : values)
            if (compare(cell, value, &comparable) == 0 && comparable)
                return true;
        return false;
    }
    const int order = compare(cell, values.value(0), &comparable);
    if (!comparable)
        return false;
    if (op == QLatin1String("eq"))
        return order == 0;
    if (op == QLatin1String("neq"))
        return order != 0;
    if (op == QLatin1String("lt"))
        return order < 0;
    if (op == QLatin1String("lte"))
        return order <= 0;
    if (op == QLatin1String("gt"))
        return order > 0;
    return order >= 0; // gte
}

} // namespace tolvan::server
