// SPDX-License-Identifier: GPL-3.0-or-later
#include "wizarddialogs.h"

#include "clientcore.h"
#include "contactgroups.h"
#include "contacts.h"
#include "registrationform.h"
#include "windowevents.h"

#include <algorithm>

namespace tolvan::windows {

// --- AddContactDialog ---

void AddContactDialog::started() { m_contacts = new client::Contacts(core(), events(), this); }

// Emits stateChanged only when readiness flips, which depends on whether the trimmed address is
// empty: going from "" to " " keeps it not ready and emits nothing, while going from " " to "a"
// makes it ready and emits.
void AddContactDialog::setEmail(const QString &email)
{
    if (m_email == email)
        return;
    const bool wasReady = inputReady();
    m_email = email;
    emit emailChanged();
    if (wasReady != inputReady())
        emit stateChanged();
}

// Always emits, even when nothing changed, and the error defaults to empty, so None or Sent also
// clears the text of an earlier failure.
void AddContactDialog::setOutcome(Outcome outcome, const QString &error)
{
    m_outcome = outcome;
    m_error = error;
    emit outcomeChanged();
}

void AddContactDialog::runAction()
{
    // The outcome page always tells about this attempt, never an earlier one.
    setOutcome(Outcome::None);
    // The step moves to the outcome page before the address is checked, so an address of the wrong
    // form, or a missing Contacts, lands on that page with outcome None and both texts empty.
    setStep(1);
    if (!RegistrationForm::isValidEmail(m_email) || !m_contacts)
        return;
    setBusy(true);
    // The reply can arrive after the dialog is gone; the guarded pointer lets the continuation see
    // that and touch no member.
    QPointer<AddContactDialog> self(this);
    m_contacts->sendRequest(m_email.trimmed()).then(this, [self](const Status &status) {
        if (!self)
            return;
        if (status) {
            self->setOutcome(Outcome::Sent);
        } else {
            qCWarning(lcDialogs).noquote() << "Failed to send contact request:" << status.error();
            self->setOutcome(Outcome::Failed, status.error());
        }
        self->setBusy(false);
    });
}

QString AddContactDialog::outcomeText() const
{
    // The address is trimmed here the same way it was trimmed for the request, so the sentence
    // names the address that was sent.
    const QString address = m_email.trimmed();
    switch (m_outcome) {
    case Outcome::None:
        return {};
    case Outcome::Sent:
        return QStringLiteral("We have sent a request to ") + address + QStringLiteral(" to add to your contact list.");
    // Only these two exact service messages get a sentence; any other error returns empty, and
    // errorText then shows that raw error.
    case Outcome::Failed:
        if (m_error == QLatin1String("User with this email not found"))
            return QStringLiteral("We can't add ") + address +
                   QStringLiteral(" to your contact list because their address isn't associated with a Tolvan account.");
        if (m_error == QLatin1String("Contact already exists"))
            return QStringLiteral("Contact with email ") + address + QStringLiteral(" already exists in your contact list.");
        return {};
    }
    return {};
}

QString AddContactDialog::errorText() const
{
    // Non-empty only for a failure that has no sentence of its own: "Contact already exists" gives
    // an empty result here, while an error such as "Timeout" is returned as it is.
    return m_outcome == Outcome::Failed && outcomeText().isEmpty() ? m_error : QString();
}

// --- AddGroupDialog ---

void AddGroupDialog::started() { m_groups = new client::ContactGroups(core(), nullptr, this); }

void AddGroupDialog::setName(const QString &name)
{
    // The over-long edit is dropped, but nameChanged is still emitted so a bound field reads name
    // again and shows the kept value: typing a 51st character leaves the 50 characters in place.
    if (name.size() > kMaxLength) {
        emit nameChanged();  // the field shows the kept name again
        return;
    }
    if (m_name == name)
        return;
    const bool wasReady = inputReady();
    m_name = name;
    emit nameChanged();
    if (wasReady != inputReady())
        emit stateChanged();
}

void AddGroupDialog::setOutcome(Outcome outcome, const QString &error)
{
    m_outcome = outcome;
    m_error = error;
    emit outcomeChanged();
}

void AddGroupDialog::submitFromField()
{
    // Enter is ignored while a request runs or once the outcome page shows, so pressing it
    // repeatedly creates the group only once.
    if (busy() || step() != 0)
        return;
    runAction();
}

void AddGroupDialog::runAction()
{
    setOutcome(Outcome::None);
    setStep(1);
    const QString trimmed = m_name.trimmed();
    // The length is checked again after trimming; an empty name still reaches step 1 with outcome
    // None, which is the empty outcome page.
    if (trimmed.isEmpty() || trimmed.size() > kMaxLength || !m_groups)
        return;
    setBusy(true);
    QPointer<AddGroupDialog> self(this);
    m_groups->createGroup(QJsonObject{{QStringLiteral("name"), trimmed}})
        .then(this, [self](const Result<QJsonObject> &group) {
            if (!self)
                return;
            if (group) {
                // The announcement is made only on success, and only when the dialog still has
                // window events.
                if (host::WindowEvents *events = self->events())
                    events->announceGroupAdded();
                self->setOutcome(Outcome::Created);
            } else {
                self->setOutcome(Outcome::Failed, group.error());
            }
            self->setBusy(false);
        });
}

QString AddGroupDialog::outcomeText() const
{
    switch (m_outcome) {
    case Outcome::None:
        return {};
    case Outcome::Created:
        // Both sentences use the name as typed, untrimmed, not the trimmed name that was sent.
        return QStringLiteral("New group ") + m_name + QStringLiteral(" added to your contact list.");
    case Outcome::Failed:
        return QStringLiteral("We can't add ") + m_name + QStringLiteral(" to your contact list. ") + m_error +
               QStringLiteral(".");
    }
    return {};
}

// --- GroupChoiceModel ---

int GroupChoiceModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant GroupChoiceModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid and out-of-range indexes, and indexes that have a parent, before m_rows is
    // read.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case GroupIdRole:
        return row.id;
    case Qt::DisplayRole:
    case NameRole:
        return row.name;
    case ChosenRole:
        return m_chosen.contains(row.id);
    }
    return {};
}

QHash<int, QByteArray> GroupChoiceModel::roleNames() const
{
    return {{GroupIdRole, "groupId"}, {NameRole, "name"}, {ChosenRole, "chosen"}};
}

void GroupChoiceModel::setGroups(const QJsonArray &groups)
{
    QList<Row> rows;
    // Rows follow the order given by sortedByOrder; a numeric id becomes its integer text (7
    // becomes "7") so it compares equal to the string keys used for chosen groups.
    for (const QJsonValue &value : client::ContactGroups::sortedByOrder(groups)) {
        const QJsonObject group = value.toObject();
        const QJsonValue id = group.value(QLatin1String("id"));
        rows.append(Row{id.isDouble() ? QString::number(id.toInteger()) : id.toString(),
                        group.value(QLatin1String("name")).toString()});
    }
    // The model is always reset, but count is announced only when the number of rows differs.
    const bool countChanges = rows.size() != m_rows.size();
    beginResetModel();
    m_rows = rows;
    endResetModel();
    if (countChanges)
        emit countChanged();
}

void GroupChoiceModel::setChosen(const QSet<QString> &groupIds)
{
    // The chosen set may hold ids that are not listed; those rows simply never show as chosen, and
    // only ChosenRole is reported changed, across every row.
    if (groupIds == m_chosen)
        return;
    m_chosen = groupIds;
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {ChosenRole});
}

void GroupChoiceModel::toggle(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    const QString id = m_rows.at(row).id;
    // remove returns false when the id was absent, so one call flips the row either way.
    if (!m_chosen.remove(id))
        m_chosen.insert(id);
    emit dataChanged(index(row), index(row), {ChosenRole});
}

QStringList GroupChoiceModel::chosenIds() const
{
    // Walks the rows rather than the set, which keeps display order and leaves out chosen ids that
    // are not listed.
    QStringList ids;
    for (const Row &row : m_rows)
        if (m_chosen.contains(row.id))
            ids.append(row.id);
    return ids;
}

// --- AddToGroupDialog ---

AddToGroupDialog::AddToGroupDialog(QObject *parent) : WizardDialog(parent)
{
    m_choices = new GroupChoiceModel(this);
}

void AddToGroupDialog::started()
{
    m_contactId = queryValue(QStringLiteral("contactId"));
    m_contactName = queryValue(QStringLiteral("contactName"));
    emit contactChanged();
    m_groups = new client::ContactGroups(core(), nullptr, this);
    connect(m_groups, &client::ContactGroups::groupsStateChanged, this, &AddToGroupDialog::onGroups);
    connect(m_groups, &client::ContactGroups::membershipsChanged, this, &AddToGroupDialog::onMemberships);
    // Both handlers run once here so data the ContactGroups already holds shows without waiting
    // for a change signal.
    onGroups();
    onMemberships();
}

// Counts as loading until started has created the ContactGroups.
bool AddToGroupDialog::groupsLoading() const { return !m_groups || m_groups->groupsLoading(); }

bool AddToGroupDialog::inputReady() const
{
    return m_groups && !m_groups->groupsLoading() && m_groups->membershipsLoaded();
}

void AddToGroupDialog::onGroups()
{
    m_choices->setGroups(m_groups->groups()->groups());
    emit groupsStateChanged();
    emit stateChanged();
}

void AddToGroupDialog::onMemberships()
{
    QSet<QString> chosen;
    const QJsonObject map = m_groups->membershipMap();
    // Each key of the map is a group id whose array lists member contact ids; a group is chosen
    // when its array holds this contact's id as a string value.
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value().toArray().contains(QJsonValue(m_contactId)))
            chosen.insert(it.key());
    m_choices->setChosen(chosen);
    // Readiness depends on the memberships having loaded, so every update re-announces the state.
    emit stateChanged();
}

void AddToGroupDialog::runAction()
{
    // Unlike the other dialogs, this one stays on the choice page when not ready instead of
    // showing an empty outcome.
    if (!inputReady())
        return;
    setBusy(true);
    QPointer<AddToGroupDialog> self(this);
    // The whole choice is sent: an empty list takes the contact out of every group.
    m_groups->setGroupsOfContact(m_contactId, m_choices->chosenIds()).then(this, [self](const Status &status) {
        if (!self)
            return;
        if (status) {
            if (host::WindowEvents *events = self->events())
                events->announceGroupsUpdated();
            self->m_failed = false;
            self->m_outcomeText = QStringLiteral("Groups updated for ") + self->m_contactName + QStringLiteral(".");
        } else {
            qCWarning(lcDialogs).noquote() << "Failed to update group memberships:" << status.error();
            self->m_failed = true;
            self->m_outcomeText = QStringLiteral("Failed to update groups: ") + status.error();
        }
        // The outcome text is set before busy is cleared and the step moves, so the outcome page
        // shows the final sentence when it appears.
        emit self->outcomeChanged();
        self->setBusy(false);
        self->setStep(1);
    });
}

} // namespace tolvan::windows
