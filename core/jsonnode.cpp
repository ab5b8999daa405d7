/*
 * Defines JsonNode, a JSON value tree that keeps integers apart from doubles and keeps object
 * members in source order, duplicates included. Nodes built by the parser also record where their
 * value starts and ends in the text. JsonParser reads UTF-8 bytes into this tree and puts the line
 * and column of the failing character in each error. fromJson and toJson convert to and from Qt's
 * JSON types, and toPrettyText writes text indented by two spaces per level. The jsondecode
 * helpers check a node's kind, look up fields and turn mismatches into messages that cite the
 * node's end position through at().
 */
#include "jsonnode.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace tolvan {

JsonNode JsonNode::array(QList<JsonNode> items)
{
    JsonNode n;
    n.m_kind = Kind::Array;
    n.m_items = std::move(items);
    return n;
}

JsonNode JsonNode::object(QList<Member> members)
{
    JsonNode n;
    n.m_kind = Kind::Object;
    n.m_members = std::move(members);
    return n;
}

// An empty optional becomes the default node, which is the null the parser also uses for `null`.
JsonNode JsonNode::optionalString(const std::optional<QString> &s)
{
    return s ? JsonNode(*s) : JsonNode();
}

JsonNode JsonNode::fromJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return JsonNode(value.toBool());
    // A whole double whose magnitude is below 2^53 becomes an Integer, so 3.0 becomes 3, while 3.5
    // and 1e16 stay Double.
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (std::trunc(d) == d && std::abs(d) < 9.007199254740992e15)
            return JsonNode(qint64(d));
        return JsonNode(d);
    }
    case QJsonValue::String:
        return JsonNode(value.toString());
    case QJsonValue::Array: {
        QList<JsonNode> items;
        for (const auto &v : value.toArray())
            items.append(fromJson(v));
        return array(std::move(items));
    }
    case QJsonValue::Object: {
        QList<Member> members;
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            members.append({it.key(), fromJson(it.value())});
        return object(std::move(members));
    }
    // Null, Undefined and any other type become a null node.
    default:
        return JsonNode();
    }
}

// Scans from the back, so for {"a":1,"a":2} it returns the node holding 2. The pointer refers into
// m_members and stays valid only while the node is unchanged.
const JsonNode *JsonNode::member(QStringView key) const
{
    // Like most readers, the last of duplicate keys wins.
    for (auto it = m_members.crbegin(); it != m_members.crend(); ++it)
        if (it->first == key)
            return &it->second;
    return nullptr;
}

QJsonValue JsonNode::toJson() const
{
    switch (m_kind) {
    case Kind::Null:
        return QJsonValue(QJsonValue::Null);
    case Kind::Bool:
        return m_bool;
    case Kind::Integer:
        return m_int;
    case Kind::Double:
        return m_double;
    case Kind::String:
        return m_string;
    case Kind::Array: {
        QJsonArray a;
        for (const auto &i : m_items)
            a.append(i.toJson());
        return a;
    }
    case Kind::Object: {
        QJsonObject o;
        // Members are inserted in order, so with duplicate keys the last one wins, which matches
        // member().
        for (const auto &[k, v] : m_members)
            o.insert(k, v.toJson());
        return o;
    }
    }
    return {};
}

namespace {

void writeString(QByteArray &out, const QString &s)
{
    out += '"';
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        switch (u) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += "0123456789abcdef"[u >> 4];
                out += "0123456789abcdef"[u & 15];
            } else {
                out += QString(c).toUtf8();
            }
        }
    }
    out += '"';
}

QByteArray formatDouble(double d)
{
    // JSON has no text for NaN or infinities, so they are written as null.
    if (!std::isfinite(d))
        return "null";
    QByteArray text = QByteArray::number(d, 'g', 17);
    // Prefer the shortest text that reads back as the same number.
    for (int precision = 1; precision < 17; ++precision) {
        const QByteArray candidate = QByteArray::number(d, 'g', precision);
        if (candidate.toDouble() == d) {
            text = candidate;
            break;
        }
    }
    // Whole values keep a fraction so they still read back as floating point: 2.0 is formatted "2"
    // and becomes "2.0", while "1e+20" is kept as it is.
    if (!text.contains('.') && !text.contains('e'))
        text += ".0";
    return text;
}

// Children are indented one level deeper than depth, and the closing bracket sits at depth's own
// indentation. Top-level members get two spaces and their children four. Empty containers stay on
// one line as [] or {}.
void writePretty(QByteArray &out, const JsonNode &n, int depth)
{
    const QByteArray indent(2 * (depth + 1), ' ');
    const QByteArray closing(2 * depth, ' ');
    switch (n.kind()) {
    case JsonNode::Kind::Null: out += "null"; break;
    case JsonNode::Kind::Bool: out += n.boolValue() ? "true" : "false"; break;
    case JsonNode::Kind::Integer: out += QByteArray::number(n.intValue()); break;
    case JsonNode::Kind::Double: out += formatDouble(n.doubleValue()); break;
    case JsonNode::Kind::String: writeString(out, n.stringValue()); break;
    case JsonNode::Kind::Array:
        if (n.items().isEmpty()) {
            out += "[]";
            break;
        }
        out += "[\n";
        for (qsizetype i = 0; i < n.items().size(); ++i) {
            out += indent;
            writePretty(out, n.items()[i], depth + 1);
            out += i + 1 < n.items().size() ? ",\n" : "\n";
        }
        out += closing + ']';
        break;
    case JsonNode::Kind::Object:
        if (n.members().isEmpty()) {
            out += "{}";
            break;
        }
        out += "{\n";
        for (qsizetype i = 0; i < n.members().size(); ++i) {
            out += indent;
            writeString(out, n.members()[i].first);
            out += ": ";
            writePretty(out, n.members()[i].second, depth + 1);
            out += i + 1 < n.members().size() ? ",\n" : "\n";
        }
        out += closing + '}';
        break;
    }
}

} // namespace

QByteArray JsonNode::toPrettyText() const
{
    QByteArray out;
    writePretty(out, *this, 0);
    return out;
}

// Produces the wording used in decode errors, for example integer `7` or string "x". Containers
// are named only by kind.
QString JsonNode::describe() const
{
    switch (m_kind) {
    case Kind::Null: return QStringLiteral("null");
    case Kind::Bool: return QStringLiteral("boolean `%1`").arg(m_bool ? "true" : "false");
    case Kind::Integer: return QStringLiteral("integer `%1`").arg(m_int);
    case Kind::Double: return QStringLiteral("floating point `%1`").arg(QString::fromLatin1(formatDouble(m_double)));
    case Kind::String: return QStringLiteral("string \"%1\"").arg(m_string);
    case Kind::Array: return QStringLiteral("sequence");
    case Kind::Object: return QStringLiteral("map");
    }
    return {};
}

QString JsonNode::at(const QString &message, bool atEnd) const
{
    // atEnd selects the recorded end position instead of the start.
    const int l = atEnd ? m_endLine : m_line;
    const int c = atEnd ? m_endColumn : m_column;
    // Nodes without a positive line, such as those built by fromJson or by the factories, give the
    // message alone.
    if (l <= 0)
        return message;
    return QStringLiteral("%1 at line %2 column %3").arg(message).arg(l).arg(c);
}

// ---------------------------------------------------------------------------------------------
// Parser: a small recursive-descent reader that records positions (1-based line and column,
// columns counted in characters).

class JsonParser
{
public:
    // The whole text is converted up front, so columns count UTF-16 code units. A character
    // outside the basic plane therefore counts as two.
    explicit JsonParser(const QByteArray &text) : m_text(QString::fromUtf8(text)) {}

    Result<JsonNode> run()
    {
        skipSpace();
        auto v = value(0);
        if (!v)
            return v;
        skipSpace();
        if (m_pos < m_text.size())
            return errorAhead(QStringLiteral("trailing characters"));
        return v;
    }

private:
    // The top-level value is depth 0 and each container adds one, so any value reached at depth
    // 129 is rejected before recursion goes deeper.
    static constexpr int MaxDepth = 128;
    QString m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
    // Because next() updates the column as it consumes, errors name the character just read; 0
    // means nothing has been read on the current line.
    int m_column = 0; // column of the last consumed character

    bool atEnd() const { return m_pos >= m_text.size(); }
    // At the end of the text it returns a null QChar, which compares unequal to every character
    // the parser looks for.
    QChar peek() const { return atEnd() ? QChar() : m_text[m_pos]; }
    QChar next()
    {
        // There is no bounds check here, so callers test atEnd() or peek() first.
        const QChar c = m_text[m_pos++];
        if (c == u'\n') {
            ++m_line;
            m_column = 0;
        } else {
            ++m_column;
        }
        return c;
    }
    void skipSpace()
    {
        while (!atEnd()) {
            const QChar c = peek();
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r')
                next();
            else
                break;
        }
    }
    Error error(const QString &what) const
    {
        return fail(QStringLiteral("%1 at line %2 column %3").arg(what).arg(m_line).arg(m_column));
    }
    // Consumes the offending character first, so the reported column is that character's and not
    // the one before it.
    Error errorAhead(const QString &what)
    {
        if (!atEnd())
            next();
        return error(what);
    }

    // The start is passed in, and the end is the last character consumed by the value.
    void mark(JsonNode &n, int line, int column)
    {
        n.m_line = line;
        n.m_column = column;
        n.m_endLine = m_line;
        n.m_endColumn = m_column;
    }

    Result<JsonNode> value(int depth)
    {
        if (depth > MaxDepth)
            return error(QStringLiteral("recursion limit exceeded"));
        if (atEnd())
            return error(QStringLiteral("EOF while parsing a value"));
        // The value's first character has not been consumed yet, hence the +1.
        const int line = m_line, column = m_column + 1;
        const QChar c = peek();
        JsonNode n;
        if (c == u'{') {
            next();
            n.m_kind = JsonNode::Kind::Object;
            skipSpace();
            if (peek() == u'}') {
                next();
            } else {
                for (;;) {
                    skipSpace();
                    if (atEnd())
                        return error(QStringLiteral("EOF while parsing an object"));
                    if (peek() != u'"')
                        return errorAhead(QStringLiteral("key must be a string"));
                    auto key = string();
                    if (!key)
                        return key.error().isEmpty() ? error(QString()) : Error{key.error()};
                    skipSpace();
                    // A missing colon at the end of the text is reported as EOF instead of as a
                    // wrong character.
                    if (peek() != u':')
                        return atEnd() ? error(QStringLiteral("EOF while parsing an object"))
                                       : errorAhead(QStringLiteral("expected `:`"));
                    next();
                    skipSpace();
                    auto v = value(depth + 1);
                    if (!v)
                        return v;
                    n.m_members.append({key.value(), std::move(v).value()});
                    skipSpace();
                    if (atEnd())
                        return error(QStringLiteral("EOF while parsing an object"));
                    // The separator is consumed here, so a wrong one is reported at its own column
                    // without errorAhead.
                    const QChar sep = next();
                    if (sep == u'}')
                        break;
                    if (sep != u',')
                        return error(QStringLiteral("expected `,` or `}`"));
                    skipSpace();
                    // Rejects a trailing comma; for {"a":1,} the error points at the closing
                    // brace.
                    if (peek() == u'}')
                        return errorAhead(QStringLiteral("trailing comma"));
                }
            }
        } else if (c == u'[') {
            next();
            n.m_kind = JsonNode::Kind::Array;
            skipSpace();
            // Whitespace is skipped first, so "[ ]" is an empty list. At the end of the text
            // peek() is null, the loop runs, and value() reports EOF.
            if (peek() == u']') {
                next();
            } else {
                for (;;) {
                    skipSpace();
                    auto v = value(depth + 1);
                    if (!v)
                        return v;
                    n.m_items.append(std::move(v).value());
                    skipSpace();
                    if (atEnd())
                        return error(QStringLiteral("EOF while parsing a list"));
                    const QChar sep = next();
                    if (sep == u']')
                        break;
                    if (sep != u',')
                        return error(QStringLiteral("expected `,` or `]`"));
                    skipSpace();
                    if (peek() == u']')
                        return errorAhead(QStringLiteral("trailing comma"));
                }
            }
        } else if (c == u'"') {
            auto s = string();
            if (!s)
                return Error{s.error()};
            n = JsonNode(s.value());
        } else if (c == u't' || c == u'f' || c == u'n') {
            // Matches the literal character by character from its first letter: "nul" at the end
            // gives EOF, and "nulx" gives "expected ident". Letters following a complete literal
            // are left to the caller, where they fail as trailing characters or as a bad
            // separator.
            const QString word = c == u't' ? QStringLiteral("true") : c == u'f' ? QStringLiteral("false") : QStringLiteral("null");
            for (const QChar w : word) {
                if (atEnd())
                    return error(QStringLiteral("EOF while parsing a value"));
                if (next() != w)
                    return error(QStringLiteral("expected ident"));
            }
            n = c == u'n' ? JsonNode() : JsonNode(c == u't');
        } else if (c == u'-' || (c >= u'0' && c <= u'9')) {
            auto num = number();
            if (!num)
                return num;
            n = std::move(num).value();
        } else {
            return errorAhead(QStringLiteral("expected value"));
        }
        mark(n, line, column);
        return n;
    }

    Result<QString> string()
    {
        next(); // opening quote
        QString out;
        for (;;) {
            if (atEnd())
                return error(QStringLiteral("EOF while parsing a string"));
            const QChar c = next();
            if (c == u'"')
                return out;
            if (c.unicode() < 0x20)
                return error(QStringLiteral("control character (\\u0000-\\u001F) found while parsing a string"));
            if (c != u'\\') {
                out += c;
                continue;
            }
            if (atEnd())
                return error(QStringLiteral("EOF while parsing a string"));
            const QChar e = next();
            switch (e.unicode()) {
            case '"': out += u'"'; break;
            case '\\': out += u'\\'; break;
            case '/': out += u'/'; break;
            case 'b': out += u'\b'; break;
            case 'f': out += u'\f'; break;
            case 'n': out += u'\n'; break;
            case 'r': out += u'\r'; break;
            case 't': out += u'\t'; break;
            case 'u': {
                char16_t code = 0;
                for (int i = 0; i < 4; ++i) {
                    if (atEnd())
                        return error(QStringLiteral("EOF while parsing a string"));
                    const int d = QStringView(u"0123456789abcdef").indexOf(next().toLower());
                    if (d < 0)
                        return error(QStringLiteral("invalid escape"));
                    code = char16_t(code * 16 + d);
                }
                out += QChar(code);
                break;
            }
            default:
                return error(QStringLiteral("invalid escape"));
            }
        }
    }

    // Follows JSON's number grammar: "0" is allowed but "01" is not, and a fraction or exponent
    // needs at least one digit. Text without a fraction or exponent that fits qint64 becomes an
    // Integer; "9223372036854775808" falls back to Double, and "1.0" is always Double.
    Result<JsonNode> number()
    {
        const qsizetype start = m_pos;
        bool isFloat = false;
        if (peek() == u'-')
            next();
        if (atEnd() || !peek().isDigit())
            return errorAhead(QStringLiteral("invalid number"));
        if (peek() == u'0') {
            next();
            if (!atEnd() && peek().isDigit())
                return errorAhead(QStringLiteral("invalid number"));
        }
        while (!atEnd() && peek().isDigit())
            next();
        if (peek() == u'.') {
            isFloat = true;
            next();
            if (atEnd() || !peek().isDigit())
                return errorAhead(QStringLiteral("invalid number"));
            while (!atEnd() && peek().isDigit())
                next();
        }
        if (peek() == u'e' || peek() == u'E') {
            isFloat = true;
            next();
            if (peek() == u'+' || peek() == u'-')
                next();
            if (atEnd() || !peek().isDigit())
                return errorAhead(QStringLiteral("invalid number"));
            while (!atEnd() && peek().isDigit())
                next();
        }
        const QString text = m_text.mid(start, m_pos - start);
        if (!isFloat) {
            bool ok = false;
            const qint64 i = text.toLongLong(&ok);
            if (ok)
                return JsonNode(i);
        }
        return JsonNode(text.toDouble());
    }
};

Result<JsonNode> JsonNode::parse(const QByteArray &text) { return JsonParser(text).run(); }

// ---------------------------------------------------------------------------------------------

namespace jsondecode {

// The jsondecode helpers place their errors at the node's end position through at(..., true), so a
// message ends with that node's line and column.
Status expectObject(const JsonNode &node, const QString &what)
{
    if (node.kind() != JsonNode::Kind::Object)
        return fail(node.at(QStringLiteral("invalid type: %1, expected %2").arg(node.describe(), what), true));
    return {};
}

// The returned pointer refers into the object's member list. A missing key is reported at the end
// of the object.
Result<const JsonNode *> field(const JsonNode &object, const QString &key)
{
    if (const JsonNode *m = object.member(key))
        return m;
    return fail(object.at(QStringLiteral("missing field `%1`").arg(key), true));
}

Result<bool> boolean(const JsonNode &node)
{
    if (node.kind() != JsonNode::Kind::Bool)
        return fail(node.at(QStringLiteral("invalid type: %1, expected a boolean").arg(node.describe()), true));
    return node.boolValue();
}

Result<QString> string(const JsonNode &node)
{
    if (node.kind() != JsonNode::Kind::String)
        return fail(node.at(QStringLiteral("invalid type: %1, expected a string").arg(node.describe()), true));
    return node.stringValue();
}

// An absent key and an explicit null both yield an empty optional. A present value of another kind
// is an error.
Result<std::optional<QString>> optionalString(const JsonNode &object, const QString &key)
{
    const JsonNode *m = object.member(key);
    if (!m || m->isNull())
        return std::optional<QString>();
    auto s = string(*m);
    if (!s)
        return Error{s.error()};
    return std::optional<QString>(s.value());
}

// The kind is checked before the range, so 5.0, parsed as a Double, fails as "invalid type:
// floating point `5.0`" and not as a bad value. Both bounds are inclusive.
Result<qint64> integerInRange(const JsonNode &node, qint64 min, qint64 max, const QString &typeName)
{
    if (node.kind() != JsonNode::Kind::Integer)
        return fail(node.at(QStringLiteral("invalid type: %1, expected %2").arg(node.describe(), typeName), true));
    if (node.intValue() < min || node.intValue() > max)
        return fail(node.at(QStringLiteral("invalid value: %1, expected %2").arg(node.describe(), typeName), true));
    return node.intValue();
}

// Stops at the first item that is not a string and returns that item's positioned error.
Result<QStringList> stringList(const JsonNode &node)
{
    if (node.kind() != JsonNode::Kind::Array)
        return fail(node.at(QStringLiteral("invalid type: %1, expected a sequence").arg(node.describe()), true));
    QStringList out;
    for (const JsonNode &item : node.items()) {
        auto s = string(item);
        if (!s)
            return Error{s.error()};
        out.append(s.value());
    }
    return out;
}

} // namespace jsondecode

} // namespace tolvan
