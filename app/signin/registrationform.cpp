// SPDX-License-Identifier: GPL-3.0-or-later
#include "registrationform.h"

#include <QPointer>
#include <QRegularExpression>

namespace tolvan::windows {

bool RegistrationForm::isValidEmail(const QString &email)
{
    static const QRegularExpression re(QStringLiteral(R"(\A[^\s@]+@[^\s@]+\.[^\s@]+\z)"));
    return re.match(email).hasMatch();
}

QVariantMap RegistrationForm::validate(const Fields &f)
{
    QVariantMap errors;
    // Allows the empty string, since the first rule already catches emptiness; "bob.smith" fails
    // here on the dot.
    static const QRegularExpression usernameChars(QStringLiteral(R"(\A[A-Za-z0-9_-]*\z)"));
    // Only the emptiness check trims: the length rules count spaces, so "  ab" has 4 characters,
    // passes both length rules and then fails the character rule.
    if (f.username.trimmed().isEmpty())
        errors["username"] = QStringLiteral("Username is required");
    else if (f.username.size() < 3)
        errors["username"] = QStringLiteral("Username must be at least 3 characters");
    else if (f.username.size() > 20)
        errors["username"] = QStringLiteral("Username must be less than 20 characters");
    else if (!usernameChars.match(f.username).hasMatch())
        errors["username"] = QStringLiteral("Username can only contain letters, numbers, hyphens, and underscores");

    if (f.email.trimmed().isEmpty())
        errors["email"] = QStringLiteral("Email is required");
    else if (!isValidEmail(f.email))
        errors["email"] = QStringLiteral("Please enter a valid email address");

    // Passwords are never trimmed, so six spaces pass both length rules.
    if (f.password.isEmpty())
        errors["password"] = QStringLiteral("Password is required");
    else if (f.password.size() < 6)
        errors["password"] = QStringLiteral("Password must be at least 6 characters");
    else if (f.password.size() > 50)
        errors["password"] = QStringLiteral("Password must be less than 50 characters");

    // Compared with the password as typed, whether or not the password itself broke a rule.
    if (f.confirmPassword.isEmpty())
        errors["confirmPassword"] = QStringLiteral("Please confirm your password");
    else if (f.confirmPassword != f.password)
        errors["confirmPassword"] = QStringLiteral("Passwords do not match");
    return errors;
}

void RegistrationForm::edited(const QString &field)
{
    // QVariantMap::remove returns how many entries it dropped, so typing into a field that has no
    // message emits nothing.
    if (m_fieldErrors.remove(field))
        emit fieldErrorsChanged();
}

void RegistrationForm::setUsername(const QString &v)
{
    // Writing back the same value returns here, so that field keeps its message.
    if (m_f.username == v)
        return;
    m_f.username = v;
    edited(QStringLiteral("username"));
    emit usernameChanged();
}

void RegistrationForm::setEmail(const QString &v)
{
    if (m_f.email == v)
        return;
    m_f.email = v;
    edited(QStringLiteral("email"));
    emit emailChanged();
}

void RegistrationForm::setPassword(const QString &v)
{
    if (m_f.password == v)
        return;
    m_f.password = v;
    edited(QStringLiteral("password"));
    emit passwordChanged();
}

void RegistrationForm::setConfirmPassword(const QString &v)
{
    if (m_f.confirmPassword == v)
        return;
    m_f.confirmPassword = v;
    edited(QStringLiteral("confirmPassword"));
    emit confirmPasswordChanged();
}

void RegistrationForm::setBusy(bool b)
{
    if (m_busy != b) {
        m_busy = b;
        emit busyChanged();
    }
}

void RegistrationForm::setError(const QString &e)
{
    if (m_error != e) {
        m_error = e;
        emit errorChanged();
    }
}

void RegistrationForm::reset()
{
    setUsername({});
    setEmail({});
    setPassword({});
    setConfirmPassword({});
    // Needed besides the setters: a field that is already empty but carries "Username is required"
    // keeps its message, because its setter returns early.
    m_fieldErrors.clear();
    emit fieldErrorsChanged();
    setError({});
}

void RegistrationForm::submit()
{
    // One request at a time, so a press while busy is ignored. Validation runs before the action
    // check, so the messages still show when no action is set.
    if (m_busy)
        return;
    setError(QString());
    m_fieldErrors = validate(m_f);
    emit fieldErrorsChanged();
    if (!m_fieldErrors.isEmpty() || !m_register)
        return;
    setBusy(true);
    QPointer<RegistrationForm> self(this);
    // The username is passed again as the display name. QPointer drops the answer if the form was
    // deleted before it came.
    m_register(m_f.username, m_f.email, m_f.password, m_f.username, [self](Status s) {
        if (!self)
            return;
        if (s)
            emit self->registered();
        else
            self->setError(s.error().isEmpty() ? QStringLiteral("Registration failed. Please try again.") : s.error());
        // Busy is cleared after registered is emitted, so handlers of registered still see busy as
        // true.
        self->setBusy(false);
    });
}

} // namespace tolvan::windows
