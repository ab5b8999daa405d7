// SPDX-License-Identifier: GPL-3.0-or-later
#include "groupreorder.h"

#include <cmath>
#include <QLineF>

namespace tolvan::windows {

GroupReorder::GroupReorder(ContactListModel *model, Commit commit, QObject *parent)
    : QObject(parent), m_model(model), m_commit(std::move(commit))
{
}

QString GroupReorder::targetGroupId() const
{
    // Empty unless a move is active and m_target is a valid index into the extents captured when
    // the move began; a target of -1 also gives empty.
    return m_active && m_target >= 0 && m_target < m_extents.size() ? m_extents.at(m_target).groupId
                                                                    : QString();
}

int GroupReorder::indexOf(const QString &groupId) const
{
    // Linear search over the captured extents; it returns -1 when the group is absent, and always
    // after finish has cleared the extents.
    for (int i = 0; i < m_extents.size(); ++i)
        if (m_extents.at(i).groupId == groupId)
            return i;
    return -1;
}

void GroupReorder::press(const QString &groupId, qreal x, qreal y)
{
    // A press during an active move, including a keyboard pick-up, is ignored, so it cannot
    // replace the group being moved.
    if (m_active)
        return;
    m_dragged = groupId;
    m_pressed = true;
    m_pressAt = QPointF(x, y);
}

bool GroupReorder::move(qreal x, qreal y)
{
    // Without a press, or during a keyboard move, pointer motion changes nothing and only reports
    // whether a move is active.
    if (!m_pressed || m_keyboard)
        return m_active;
    if (!m_active) {
        // Example: a press at (10,20) and a move to (14,26) gives a distance of about 7.2, under
        // the threshold, so it is still a click; a move to (10,29) gives 9 and starts the drag.
        if (QLineF(m_pressAt, QPointF(x, y)).length() < kThreshold)
            return false;
        // begin can fail when there is no model or the group is not among the group extents;
        // m_active then stays false and the press remains armed.
        begin(false);
        if (!m_active)
            return false;
    }
    // Only vertical travel counts. Horizontal motion after the threshold does not move the group.
    m_dy = y - m_pressAt.y();
    updateTarget();
    publishOffsets();
    emit stateChanged();
    return true;
}

bool GroupReorder::release()
{
    // A pointer release never ends a keyboard move; it only disarms the press.
    const bool wasDrag = m_active && !m_keyboard;
    m_pressed = false;
    if (wasDrag)
        finish(true);
    return wasDrag;
}

bool GroupReorder::pickUp(const QString &groupId)
{
    if (m_active)
        return false;
    m_dragged = groupId;
    begin(true);
    if (!m_active)
        return false;
    m_target = indexOf(groupId);
    publishOffsets();
    emit stateChanged();
    return true;
}

void GroupReorder::step(int direction)
{
    if (!m_active || !m_keyboard || m_extents.isEmpty())
        return;
    // If no target is set, the step counts from the dragged group's own index.
    const int from = m_target >= 0 ? m_target : indexOf(m_dragged);
    // Any negative direction moves up one group and any other value, 0 included, moves down one.
    // Example: with 4 groups and the target at 3, +1 clamps back to 3.
    m_target = std::clamp(from + (direction < 0 ? -1 : 1), 0, int(m_extents.size()) - 1);
    publishOffsets();
    emit stateChanged();
}

void GroupReorder::drop()
{
    if (m_active)
        finish(true);
}

void GroupReorder::cancel()
{
    m_pressed = false;
    if (m_active)
        finish(false);
}

void GroupReorder::begin(bool keyboard)
{
    if (!m_model)
        return;
    // The extents are taken fresh at each begin and stay fixed until finish, so layout changes
    // during a move are not seen.
    m_extents = m_model->groupExtents();
    if (indexOf(m_dragged) < 0)
        return;
    m_active = true;
    m_keyboard = keyboard;
    m_dy = 0;
    m_target = indexOf(m_dragged);
}

void GroupReorder::updateTarget()
{
    const int self = indexOf(m_dragged);
    if (self < 0 || m_extents.isEmpty()) {
        m_target = -1;
        return;
    }
    // The dragged group's centre is its original centre shifted by the pointer's vertical travel
    // since the press.
    const double centre = m_extents.at(self).centre() + m_dy;
    const double top = m_extents.first().top;
    const double bottom = m_extents.last().top + m_extents.last().height;
    // Outside the span from the first group's top to the last group's bottom the target becomes
    // -1, so a drop there commits nothing.
    if (centre < top || centre > bottom) {
        m_target = -1;
        return;
    }
    int best = -1;
    double bestDistance = 0;
    for (int i = 0; i < m_extents.size(); ++i) {
        const double d = std::abs(m_extents.at(i).centre() - centre);
        // The comparison is strict, so on a tie the earlier group wins.
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    m_target = best;
}

QStringList GroupReorder::previewOrder() const
{
    QStringList order;
    for (const GroupExtent &e : m_extents)
        order.append(e.groupId);
    const int from = indexOf(m_dragged);
    if (!m_active || from < 0 || m_target < 0 || m_target == from)
        return order;
    // QList::move takes the item out and reinserts it, so the groups in between shift by one.
    // Example: [A,B,C,D] with A moved to index 2 gives [B,C,A,D].
    order.move(from, m_target);
    return order;
}

void GroupReorder::publishOffsets()
{
    if (!m_model)
        return;
    QHash<QString, double> heights, oldTops;
    for (const GroupExtent &e : std::as_const(m_extents)) {
        heights.insert(e.groupId, e.height);
        oldTops.insert(e.groupId, e.top);
    }
    QHash<QString, double> offsets;
    // The groups are restacked in preview order from the first top, using the original heights.
    // Example: A, B, C at tops 0, 40, 100 with heights 40, 60, 30, previewed as B, A, C, give
    // offsets B -40, A +60, C 0.
    double y = m_extents.isEmpty() ? 0 : m_extents.first().top;
    for (const QString &id : previewOrder()) {
        offsets.insert(id, y - oldTops.value(id));
        y += heights.value(id);
    }
    if (!m_keyboard)
        offsets.insert(m_dragged, m_dy); // follows the pointer
    m_model->setDragState(m_dragged, offsets);
}

void GroupReorder::finish(bool commit)
{
    // Both orders are taken before the reset, because previewOrder reads m_active, m_target and
    // m_extents.
    const QStringList before = [this] {
        QStringList ids;
        for (const GroupExtent &e : std::as_const(m_extents))
            ids.append(e.groupId);
        return ids;
    }();
    const QStringList after = previewOrder();
    m_active = false;
    m_keyboard = false;
    m_pressed = false;
    m_target = -1;
    m_dy = 0;
    m_extents.clear();
    if (m_model)
        m_model->setDragState({}, {});
    emit stateChanged();
    // commit runs last, after the state and the model are reset, so the callback sees an idle
    // reorder. A cancel, or an unchanged order, sends nothing.
    if (commit && after != before && m_commit)
        m_commit(after);
}

} // namespace tolvan::windows
