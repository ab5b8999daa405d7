#pragma once

#include "result.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <utility>

namespace tolvan {

/// A JSON value that keeps the order of object members and, when read from text, where each value
/// starts and ends. Used for files whose layout is fixed (keys in declaration order, two-space
/// indentation) and for strict decoding with error messages that point at a line and column.
class JsonNode
{
public:
    enum class Kind { Null, Bool, Integer, Double, String, Array, Object };
    using Member = std::pair<QString, JsonNode>;

    JsonNode() = default;
    JsonNode(std::nullptr_t) {}
    JsonNode(bool b) : m_kind(Kind::Bool), m_bool(b) {}
    JsonNode(int i) : m_kind(Kind::Integer), m_int(i) {}
    JsonNode(qint64 i) : m_kind(Kind::Integer), m_int(i) {}
    JsonNode(double d) : m_kind(Kind::Double), m_double(d) {}
    JsonNode(const QString &s) : m_kind(Kind::String), m_string(s) {}
    JsonNode(const char *s) : m_kind(Kind::String), m_string(QString::fromUtf8(s)) {}

    static JsonNode array(QList<JsonNode> items = {});
    static JsonNode object(QList<Member> members = {});
    /// A text, or null when the optional holds nothing.
    static JsonNode optionalString(const std::optional<QString> &s);
    static JsonNode fromJson(const QJsonValue &value);

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::Null; }
    bool boolValue() const { return m_bool; }
    qint64 intValue() const { return m_int; }
    double doubleValue() const { return m_kind == Kind::Integer ? double(m_int) : m_double; }
    const QString &stringValue() const { return m_string; }
    const QList<JsonNode> &items() const { return m_items; }
    const QList<Member> &members() const { return m_members; }
    /// The member with that key, or nullptr.
    const JsonNode *member(QStringView key) const;

    /// 1-based position of the value's first and last character in the text it was read from;
    /// 0 when the node was not read from text.
    int line() const { return m_line; }
    int column() const { return m_column; }
    int endLine() const { return m_endLine; }
    int endColumn() const { return m_endColumn; }

    QJsonValue toJson() const;
    /// Indented text: two spaces per level, one member per line, "[]" and "{}" for empty containers,
    /// no trailing line end.
    QByteArray toPrettyText() const;

    /// Describes the value for an error message, e.g. `string "abc"`, `integer `300``, `boolean `true``.
    QString describe() const;

    /// Appends " at line L column C" of this value's start (or its end) when it came from text.
    QString at(const QString &message, bool atEnd = false) const;

    /// Parses JSON text. The error names the problem and its line and column.
    static Result<JsonNode> parse(const QByteArray &text);

private:
    friend class JsonParser;
    Kind m_kind = Kind::Null;
    bool m_bool = false;
    qint64 m_int = 0;
    double m_double = 0;
    QString m_string;
    QList<JsonNode> m_items;
    QList<Member> m_members;
    int m_line = 0, m_column = 0, m_endLine = 0, m_endColumn = 0;
};

/// Strict decoding helpers: each answers the value or an error message that names the problem,
/// and, for nodes read from text, its position.
namespace jsondecode {
Result<const JsonNode *> field(const JsonNode &object, const QString &key);
Result<bool> boolean(const JsonNode &node);
Result<QString> string(const JsonNode &node);
/// A text or null; a missing member also reads as null.
Result<std::optional<QString>> optionalString(const JsonNode &object, const QString &key);
Result<qint64> integerInRange(const JsonNode &node, qint64 min, qint64 max, const QString &typeName);
Result<QStringList> stringList(const JsonNode &node);
Status expectObject(const JsonNode &node, const QString &what);
} // namespace jsondecode

} // namespace tolvan
