// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowstate.h"

#include "fileio.h"
#include "jsonnode.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace tolvan::host {

Q_DECLARE_LOGGING_CATEGORY(lcWindows)

WindowStateStore::WindowStateStore(QString path) : m_path(std::move(path)) {}

// Both containers are cleared first, so a missing path, a missing file or a failed read or parse
// leaves an empty store rather than entries from an earlier load. A missing path or file counts as
// success; only read and parse failures return an error.
Status WindowStateStore::load()
{
    m_states.clear();
    m_order.clear();
    if (m_path.isEmpty() || !fileio::exists(m_path))
        return {};
    auto bytes = fileio::readAll(m_path);
    if (!bytes) {
        qCWarning(lcWindows).noquote() << "Failed to read window state file:" << bytes.error();
        return fail(QStringLiteral("Failed to read window state file: %1").arg(bytes.error()));
    }
    auto parsed = JsonNode::parse(bytes.value());
    // A parse failure and a root that is not an object are both refused; `why` takes the parser's
    // own message only when parsing itself failed.
    if (!parsed || parsed->kind() != JsonNode::Kind::Object) {
        const QString why = parsed ? QStringLiteral("not a JSON object") : parsed.error();
        qCWarning(lcWindows).noquote() << "Failed to parse window state file:" << why;
        return fail(QStringLiteral("Failed to parse window state file: %1").arg(why));
    }
    // Each member is one window label. An entry without a positive width and height is skipped:
    // {"main":{"width":0,"height":600}} adds nothing. Position is kept only when both x and y are
    // numbers, a missing "visible" reads as true, and the other flags default to false.
    for (const auto &[label, node] : parsed->members()) {
        const QJsonObject o = node.toJson().toObject();
        const int width = o.value(QStringLiteral("width")).toInt();
        const int height = o.value(QStringLiteral("height")).toInt();
        if (width <= 0 || height <= 0)
            continue;
        WindowState s;
        s.size = QSize(width, height);
        if (o.value(QStringLiteral("x")).isDouble() && o.value(QStringLiteral("y")).isDouble())
            s.position = QPoint(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt());
        s.maximized = o.value(QStringLiteral("maximized")).toBool();
        s.visible = o.value(QStringLiteral("visible")).toBool(true);
        s.decorations = o.value(QStringLiteral("decorations")).toBool();
        s.fullScreen = o.value(QStringLiteral("fullscreen")).toBool();
        // Going through update() records each label in m_order, so labels() follows the order in
        // which members() yields them.
        update(label, s);
    }
    return {};
}

// Labels are written in m_order, which is first-insertion order. An empty path is a store that is
// never written, and saving it succeeds.
Status WindowStateStore::save() const
{
    if (m_path.isEmpty())
        return {};
    QList<JsonNode::Member> members;
    for (const QString &label : m_order) {
        // Each label in m_order was added by update(), which inserts it into m_states in the same
        // call, so this lookup finds a stored state.
        const WindowState &s = m_states[label];
        QList<JsonNode::Member> fields{{QStringLiteral("width"), JsonNode(s.size.width())},
                                       {QStringLiteral("height"), JsonNode(s.size.height())}};
        // x and y are written only as a pair, which matches load(), where both must be numbers
        // before a position is restored.
        if (s.position) {
            fields.append({QStringLiteral("x"), JsonNode(s.position->x())});
            fields.append({QStringLiteral("y"), JsonNode(s.position->y())});
        }
        fields.append({QStringLiteral("maximized"), JsonNode(s.maximized)});
        fields.append({QStringLiteral("visible"), JsonNode(s.visible)});
        fields.append({QStringLiteral("decorations"), JsonNode(s.decorations)});
        fields.append({QStringLiteral("fullscreen"), JsonNode(s.fullScreen)});
        members.append({label, JsonNode::object(fields)});
    }
    // The parent directory is created before the write; if either step fails, the error text is
    // wrapped in the returned failure.
    if (auto made = fileio::createDirectories(QFileInfo(m_path).absolutePath()); !made)
        return fail(QStringLiteral("Failed to create storage directory: %1").arg(made.error()));
    if (auto written = fileio::writeAtomically(m_path, JsonNode::object(members).toPrettyText() + '\n'); !written)
        return fail(QStringLiteral("Failed to write window state file: %1").arg(written.error()));
    return {};
}

std::optional<WindowState> WindowStateStore::state(const QString &label) const
{
    const auto it = m_states.constFind(label);
    if (it == m_states.constEnd())
        return std::nullopt;
    return it.value();
}

// A label seen again has its state overwritten but keeps its original place in m_order, so m_order
// never holds a duplicate.
void WindowStateStore::update(const QString &label, const WindowState &state)
{
    if (!m_states.contains(label))
        m_order.append(label);
    m_states.insert(label, state);
}

QStringList WindowStateStore::labels() const
{
    return m_order;
}

} // namespace tolvan::host
