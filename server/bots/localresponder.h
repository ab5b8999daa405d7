#pragma once

#include <QString>

namespace tolvan::server {

/// A small rule-based conversational partner that answers offline: greetings, thanks, questions
/// about itself, the time, simple arithmetic, jokes, and a topical echo otherwise. Each bot has a
/// persona that colours the answers.
class LocalResponder
{
public:
    QString reply(const QString &persona, const QString &botName, const QString &message,
                  const QString &userName) const;
};

} // namespace tolvan::server
