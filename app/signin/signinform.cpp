// SPDX-License-Identifier: GPL-3.0-or-later
#include "signinform.h"

#include <QLoggingCategory>
#include <QPointer>

// Category for the warnings logged when loading or clearing the remembered sign-in fails.
Q_LOGGING_CATEGORY(lcSignIn, "tolvan.ui.signin")

namespace tolvan::windows {

namespace {
const QList<std::pair<QString, QString>> &statusTable()
{
    // Built once. Its order is the order of statusLabels, and each pair holds the label shown and
    // the presence value sent.
    static const QList<std::pair<QString, QString>> table = {
        {QStringLiteral("Online"), QStringLiteral("online")},
        {QStringLiteral("Busy"), QStringLiteral("busy")},
        {QStringLiteral("Be Right Back"), QStringLiteral("be_right_back")},
        {QStringLiteral("Away"), QStringLiteral("away")},
        {QStringLiteral("On The Phone"), QStringLiteral("on_the_phone")},
        {QStringLiteral("Out To Lunch"), QStringLiteral("out_to_lunch")},
        {QStringLiteral("Appear Offline"), QStringLiteral("appear_offline")},
    };
    return table;
}
} // namespace

SignInForm::SignInForm(QObject *parent) : QObject(parent)
{
    // The timer is not started here: enter() starts it and leave() stops it.
    m_carousel.setInterval(CarouselIntervalMs);
    connect(&m_carousel, &QTimer::timeout, this, &SignInForm::advancePicture);
}

QStringList SignInForm::statusLabels()
{
    QStringList labels;
    for (const auto &[label, value] : statusTable())
        labels << label;
    return labels;
}

QString SignInForm::presenceValueFor(const QString &label)
{
    // Exact, case-sensitive match on the label: "Away" gives "away", while "away" or "Lunch" falls
    // through to "online".
    for (const auto &[l, value] : statusTable())
        if (l == label)
            return value;
    return QStringLiteral("online");
}

QStringList SignInForm::pictures()
{
    // Eleven names, rebuilt into qrc paths on each call, e.g.
    // "qrc:/default-profile-pictures/soccer_ball.png"; pictureIndex indexes this list.
    static const QStringList names = {"beach_chairs", "chess_pieces", "dirt_bike", "friendly_dog",
                                      "orange_daisy", "palm_trees", "rocket_launch", "rubber_ducky",
                                      "running_horses", "skateboarder", "soccer_ball"};
    QStringList out;
    for (const QString &n : names)
        out << QStringLiteral("qrc:/default-profile-pictures/%1.png").arg(n);
    return out;
}

void SignInForm::setEmail(const QString &v)
{
    if (m_email != v) {
        m_email = v;
        emit emailChanged();
    }
}

void SignInForm::setPassword(const QString &v)
{
    if (m_password != v) {
        m_password = v;
        emit passwordChanged();
    }
}

void SignInForm::setStatusLabel(const QString &v)
{
    if (m_statusLabel != v) {
        m_statusLabel = v;
        emit statusLabelChanged();
    }
}

void SignInForm::setRememberMe(bool v)
{
    if (m_rememberMe == v)
        return;
    m_rememberMe = v;
    // Forgetting the address forgets the password too.
    if (!v)
        m_rememberPassword = false;
    // One rememberChanged covers all three remember properties, since they share that notify
    // signal.
    emit rememberChanged();
}

void SignInForm::setRememberPassword(bool v)
{
    if (m_rememberPassword == v)
        return;
    m_rememberPassword = v;
    // A remembered password is only useful with a remembered address.
    if (v)
        m_rememberMe = true;
    emit rememberChanged();
}

void SignInForm::setSignInAutomatically(bool v)
{
    if (m_signInAutomatically != v) {
        m_signInAutomatically = v;
        emit rememberChanged();
    }
}

void SignInForm::setBusy(bool b)
{
    if (m_busy != b) {
        m_busy = b;
        emit busyChanged();
    }
}

void SignInForm::setError(const QString &e)
{
    if (m_error != e) {
        m_error = e;
        emit errorChanged();
    }
}

void SignInForm::advancePicture()
{
    // Wraps after the last picture: with eleven pictures, index 10 goes to 0.
    m_pictureIndex = (m_pictureIndex + 1) % int(pictures().size());
    emit pictureIndexChanged();
}

void SignInForm::enter()
{
    // Each entry shows the first picture again and restarts the 5000 ms carousel.
    if (m_pictureIndex != 0) {
        m_pictureIndex = 0;
        emit pictureIndexChanged();
    }
    m_carousel.start();
    if (!m_actions.loadRemembered)
        return;
    // Each enter and each leave bumps the generation, so a late answer is dropped: enter makes it
    // 1, leave makes it 2, and the answer carrying 1 is ignored.
    const quint64 generation = ++m_loadGeneration;
    QPointer<SignInForm> self(this);
    m_actions.loadRemembered([self, generation](Result<RememberedSignIn> r) {
        if (!self || generation != self->m_loadGeneration)
            return;
        if (!r) {
            qCWarning(lcSignIn).noquote() << "Failed to load auth preferences:" << r.error();
            return;
        }
        const RememberedSignIn &s = r.value();
        // A remembered value fills its field only when its flag is set and the value is not empty.
        if (s.rememberMe && !s.email.isEmpty())
            self->setEmail(s.email);
        if (s.rememberPassword && !s.password.isEmpty())
            self->setPassword(s.password);
        // The flags are written directly, not through the setters, so the loaded values are taken
        // as stored, without the setters' linking of the two boxes.
        self->m_rememberMe = s.rememberMe;
        self->m_rememberPassword = s.rememberPassword;
        self->m_signInAutomatically = s.signInAutomatically;
        emit self->rememberChanged();
    });
}

void SignInForm::leave()
{
    m_carousel.stop();
    // Drops any remembered-sign-in answer still on its way from the last enter.
    ++m_loadGeneration;
    // The form outlives the screen: what was typed must not greet the next entry (after a
    // sign-out, another user at the same machine). The next entry shows only what is remembered.
    setEmail(QString());
    setPassword(QString());
    setStatusLabel(QStringLiteral("Online"));
    setError(QString());
    // Back to the defaults (both boxes off, automatic sign-in on), signalling only when one of
    // them differs.
    if (m_rememberMe || m_rememberPassword || !m_signInAutomatically) {
        m_rememberMe = false;
        m_rememberPassword = false;
        m_signInAutomatically = true;
        emit rememberChanged();
    }
}

void SignInForm::forgetMe()
{
    // Nothing happens without the action; on failure the form keeps its values and only a warning
    // is logged.
    if (!m_actions.forgetRemembered)
        return;
    QPointer<SignInForm> self(this);
    m_actions.forgetRemembered([self](Status s) {
        if (!self)
            return;
        if (!s) {
            qCWarning(lcSignIn).noquote() << "Failed to clear preferences:" << s.error();
            return;
        }
        self->setEmail(QString());
        self->setPassword(QString());
        self->m_rememberMe = false;
        self->m_rememberPassword = false;
        self->m_signInAutomatically = true;
        emit self->rememberChanged();
    });
}

void SignInForm::submit()
{
    if (m_busy)
        return;
    // Clears the previous error, or a notice from showNotice, before the check; the email is
    // trimmed for this check but the password is not.
    setError(QString());
    if (m_email.trimmed().isEmpty() || m_password.isEmpty()) {
        setError(QStringLiteral("Please enter your email and password"));
        return;
    }
    // Without a sign-in action the form stays idle and never turns busy.
    if (!m_actions.signIn)
        return;
    setBusy(true);
    // Snapshot taken now, so edits made while the request runs do not change what is saved on
    // success.
    const RememberedSignIn choice{m_email, m_password, m_rememberMe, m_rememberPassword, m_signInAutomatically};
    QPointer<SignInForm> self(this);
    // The status label is sent as its presence value.
    m_actions.signIn(m_email, m_password, presenceValueFor(m_statusLabel), [self, choice, this](Status s) {
        if (!self)
            return;
        if (s) {
            // signedIn is emitted before the choice is saved, and saving happens only on success;
            // busy is cleared last in both outcomes.
            emit signedIn();
            if (m_actions.saveRemembered)
                m_actions.saveRemembered(choice);
        } else {
            setError(s.error().isEmpty() ? QStringLiteral("Sign in failed. Please try again.") : s.error());
        }
        setBusy(false);
    });
}

} // namespace tolvan::windows
