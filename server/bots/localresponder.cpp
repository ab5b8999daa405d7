/*
 * Produces an offline reply to a chat message from rules tried in a fixed order: empty text, a
 * simple sum, greetings, thanks, farewells, time and date questions, jokes, questions about the
 * bot, help, other questions, and finally echoing the longest word. The first rule that matches
 * decides the reply. Word rules match whole words regardless of case. Where several phrasings
 * exist, pick chooses one from the message's hash.
 */
#include "localresponder.h"

#include <optional>
#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

namespace tolvan::server {

namespace {

// Each word is escaped and wrapped in word boundaries, so "hi" matches "Hi there" but not "this";
// the pattern is rebuilt on every call.
bool hasAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *word : words) {
        const QRegularExpression pattern(
            QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(QLatin1String(word))),
            QRegularExpression::CaseInsensitiveOption);
        if (pattern.match(text).hasMatch())
            return true;
    }
    return false;
}

// Chooses one of several phrasings from the message itself, so replies vary but stay repeatable.
const QString &pick(const QStringList &options, const QString &seed)
{
    // The hash modulo the option count always gives a valid index, as long as options is not
    // empty.
    return options.at(int(qHash(seed) % size_t(options.size())));
}

std::optional<QString> arithmetic(const QString &text)
{
    // Finds the first number, operator, number sequence in the text; numbers may be negative or
    // decimal, and x and × both mean multiplication.
    static const QRegularExpression pattern(
        QStringLiteral("(-?\\d+(?:\\.\\d+)?)\\s*([+\\-*/x×])\\s*(-?\\d+(?:\\.\\d+)?)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const double a = match.captured(1).toDouble();
    const double b = match.captured(3).toDouble();
    const QString op = match.captured(2);
    double result = 0;
    // Any operator not matched above (*, x or ×) multiplies.
    if (op == u"+")
        result = a + b;
    else if (op == u"-")
        result = a - b;
    else if (op == u"/") {
        if (b == 0)
            return QStringLiteral("Dividing by zero? Even I know that one has no answer.");
        result = a / b;
    } else
        result = a * b;
    // Operands are echoed as written and the result is printed with up to 12 significant digits:
    // "12 x 7" gives "12 x 7 = 84".
    return QStringLiteral("%1 %2 %3 = %4")
        .arg(match.captured(1), op, match.captured(3), QString::number(result, 'g', 12));
}

} // namespace

QString LocalResponder::reply(const QString &persona, const QString &botName,
                              const QString &message, const QString &userName) const
{
    // simplified trims and collapses whitespace, so a message of only spaces counts as empty and
    // the later split on single spaces sees every word.
    const QString text = message.simplified();
    const QString name = userName.isEmpty() ? QStringLiteral("friend") : userName;
    if (text.isEmpty())
        return QStringLiteral("I'm here whenever you want to chat, %1.").arg(name);
    // The sum is tried before any word rule, so "hi 2+2" gets the sum rather than a greeting.
    if (auto sum = arithmetic(text))
        return *sum;
    if (hasAny(text, {"hi", "hello", "hey", "hej", "hallo", "yo", "morning", "evening"}))
        return pick({QStringLiteral("Hi %1! %2 here. What's on your mind?"),
                     QStringLiteral("Hello %1! %2 is happy to see you. How's your day going?"),
                     QStringLiteral("Hey %1! %2 was hoping someone would say hello.")},
                    text)
            .arg(name, botName);
    if (hasAny(text, {"thanks", "thank", "thx", "ty"}))
        return pick({QStringLiteral("You're welcome, %1!"),
                     QStringLiteral("Any time, %1. That's what I'm here for."),
                     QStringLiteral("Happy to help, %1!")},
                    text)
            .arg(name);
    if (hasAny(text, {"bye", "goodbye", "cya", "later", "goodnight"}))
        return QStringLiteral("Bye for now, %1! Come back any time.").arg(name);
    // Time and date also need a question mark somewhere in the text: "what time?" answers, while
    // "no time" falls through.
    if (hasAny(text, {"time", "clock"}) && text.contains(u'?'))
        return QStringLiteral("By my clock it's %1 UTC.")
            .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("HH:mm")));
    if (hasAny(text, {"date", "today", "day"}) && text.contains(u'?'))
        return QStringLiteral("Today is %1.")
            .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("dddd, d MMMM yyyy")));
    if (hasAny(text, {"joke", "funny", "laugh"}))
        return pick({QStringLiteral("Why did the computer go to the doctor? It had a virus! 😄"),
                     QStringLiteral("I told my modem a joke. It didn't get it: bad connection."),
                     QStringLiteral("Why do programmers prefer dark mode? Light attracts bugs.")},
                    text);
    // Both word sets must appear, as in "who are you".
    if (hasAny(text, {"who", "what"}) && hasAny(text, {"you", "your"}))
        return QStringLiteral("I'm %1, %2. I run right here on your Tolvan service, no internet "
                              "needed.")
            .arg(botName, persona);
    if (hasAny(text, {"how"}) && hasAny(text, {"you"}))
        return pick({QStringLiteral("I'm doing great, thanks for asking, %1! And you?"),
                     QStringLiteral("All circuits humming nicely. How about you, %1?")},
                    text)
            .arg(name);
    // Any remaining text with help, can or could gets the capabilities list, even when it is a
    // question.
    if (hasAny(text, {"help", "can", "could"}))
        return QStringLiteral("I can chat, do quick sums like 12 * 7, tell the time or a joke. "
                              "What would you like?");
    // Only a trailing question mark counts here.
    if (text.endsWith(u'?'))
        return pick({QStringLiteral("Good question! I'd say it depends, but tell me more about "
                                    "what you're thinking."),
                     QStringLiteral("Hmm, let me think... I'm not sure, but I'd love to hear your "
                                    "take on it."),
                     QStringLiteral("That's a tricky one. What made you wonder about it?")},
                    text);
    // Pick the longest word as the topic to echo back.
    QString topic;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        QString clean = word;
        // Everything except word characters and hyphens is stripped before lengths are compared;
        // on a tie the earlier word stays.
        clean.remove(QRegularExpression(QStringLiteral("[^\\w-]")));
        if (clean.size() > topic.size())
            topic = clean;
    }
    // Topics shorter than four characters are not echoed: "ok yes" gets the listening reply.
    if (topic.size() >= 4)
        return pick({QStringLiteral("Tell me more about %1!"),
                     QStringLiteral("Interesting, %1. What do you like most about that?"),
                     QStringLiteral("Ah, %1! I could talk about that all day.")},
                    text)
            .arg(topic.toLower());
    return QStringLiteral("I see! Go on, I'm listening.");
}

} // namespace tolvan::server
