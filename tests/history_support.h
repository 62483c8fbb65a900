#pragma once

#include "store/attempt_record.h"
#include "store/history_database.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <vector>

namespace TestSupport {

// The rows of a local history file as the program wrote them, read through
// a connection of the test's own (the file is shared, as between programs).
inline std::vector<AttemptRecord> historyRows(const QString &file, QString *why = nullptr)
{
    static int n = 0;
    const QString connection = QStringLiteral("test-history-%1").arg(++n);
    std::vector<AttemptRecord> rows;
    QString problem = HistoryDatabase::openLocal(connection, file);
    if (problem.isEmpty()) {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        rows = HistoryDatabase::select(db, {}, &problem);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (why)
        *why = problem;
    return rows;
}

// A tavlo-flash of its own, with its state (logs, history) in the folder given.
inline QProcessEnvironment flashEnvironment(const QString &state)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), state);
    return env;
}

// The JSON lines of a text, one object each.
inline QList<QJsonObject> jsonLines(const QByteArray &text)
{
    QList<QJsonObject> out;
    for (const QByteArray &line : text.split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

} // namespace TestSupport
