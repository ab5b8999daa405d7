#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace tolvan::server {

/// One schema step. Statements are written once for both engines with type placeholders:
/// {UUID}, {TIME}, {JSON}, {BOOL}, {FALSE}, {TRUE}. A statement that begins with {SQLITE} or
/// {POSTGRES} runs on that engine only.
struct Migration
{
    int version;
    QString name;
    QStringList statements;
};

const std::vector<Migration> &migrations();
/// A statement of a migration with the placeholders filled in for the engine; empty when the
/// statement is not for this engine.
QString migrationSql(const QString &statement, bool postgres);

} // namespace tolvan::server
