// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "contactlistmodel.h"

#include <functional>
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QtQml/qqmlregistration.h>

namespace tolvan::windows {

/// Moving a custom group, header and members together, to another place among the custom groups,
/// by pointer or keyboard. The other sections never move.
///
/// Pointer: `press` on a group arms a drag that starts once the pointer has moved 8 px with the
/// button held, so clicks and double-clicks on the rows still work. While dragged the group
/// follows the pointer and lies over the group whose centre is nearest to its own centre; the
/// others make room. Keyboard: `pickUp` a group, `step` it up or down one group at a time, `drop`
/// or `cancel`. A drop over another group moves the dragged group to that group's place (the
/// groups between shift by one) and hands the whole new order to `commit`; a drop on itself or
/// outside the groups changes nothing.
class GroupReorder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the contact list")
    /// The group being moved (pointer drag started, or picked up with the keyboard).
    Q_PROPERTY(QString draggedGroupId READ draggedGroupId NOTIFY stateChanged)
    Q_PROPERTY(bool active READ active NOTIFY stateChanged)
    Q_PROPERTY(bool keyboard READ keyboard NOTIFY stateChanged)
    /// The group the dragged one lies over; empty when none.
    Q_PROPERTY(QString targetGroupId READ targetGroupId NOTIFY stateChanged)
public:
    static constexpr double kThreshold = 8;
    using Commit = std::function<void(const QStringList &groupIdsInOrder)>;

    GroupReorder(ContactListModel *model, Commit commit, QObject *parent = nullptr);

    QString draggedGroupId() const { return m_active ? m_dragged : QString(); }
    bool active() const { return m_active; }
    bool keyboard() const { return m_keyboard; }
    QString targetGroupId() const;

    /// Pointer positions in one fixed frame (the list's content).
    Q_INVOKABLE void press(const QString &groupId, qreal x, qreal y);
    /// True while a drag runs (after the threshold).
    Q_INVOKABLE bool move(qreal x, qreal y);
    /// Ends the press; drops when a drag runs. True when the press had become a drag.
    Q_INVOKABLE bool release();

    Q_INVOKABLE bool pickUp(const QString &groupId);
    /// -1: up one group, +1: down one group.
    Q_INVOKABLE void step(int direction);
    Q_INVOKABLE void drop();
    Q_INVOKABLE void cancel();

    /// The order a drop would send now (the current order when it would send nothing).
    QStringList previewOrder() const;

signals:
    void stateChanged();

private:
    void begin(bool keyboard);
    void finish(bool commit);
    int indexOf(const QString &groupId) const;
    void updateTarget();
    void publishOffsets();

    QPointer<ContactListModel> m_model;
    Commit m_commit;
    QString m_dragged;
    bool m_pressed = false;
    bool m_active = false;
    bool m_keyboard = false;
    QPointF m_pressAt;
    double m_dy = 0;
    int m_target = -1;            // index into m_extents, -1: over no group
    QList<GroupExtent> m_extents; // the layout when the move began
};

} // namespace tolvan::windows
