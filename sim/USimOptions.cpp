/*
 * Turns one option text into a read entry's number and bytes, checking it part by part and handing
 * the caller a reason at the first part that does not fit.
 */
#include "sim/USimOptions.h"

#include "sim/USimBoard.h"

#include <QRegularExpression>

// The entry and bytes are written only after every check has passed, so a failed call leaves the
// caller's values as they were.
bool ParseEntryPreset(const QString& text, int& entry, QByteArray& bytes, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq < 0)
        return fail(QStringLiteral("want N=VALUES (entry 1 to 3, then its %1 hexadecimal digits), got \"%2\"")
                        .arg(2 * TSimBoard::KEntryBytes)
                        .arg(text));
    bool ok = false;
    const int n = text.left(eq).trimmed().toInt(&ok);
    if (!ok || n < 1 || n > TSimBoard::KEntryCount)
        return fail(QStringLiteral("read entry \"%1\" is not 1 to %2")
                        .arg(text.left(eq).trimmed())
                        .arg(TSimBoard::KEntryCount));
    const QString values = text.mid(eq + 1).trimmed();
    // QByteArray::fromHex skips characters that are not hexadecimal, so they are refused here
    // first. The pattern lets an empty value through, which the length check then reports as 0
    // digits.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]*$"));
    if (!hex.match(values).hasMatch())
        return fail(QStringLiteral("read entry %1: \"%2\" is not hexadecimal").arg(n).arg(values));
    if (values.size() != 2 * TSimBoard::KEntryBytes)
        return fail(QStringLiteral("read entry %1: %2 hexadecimal digits, want %3")
                        .arg(n)
                        .arg(values.size())
                        .arg(2 * TSimBoard::KEntryBytes));
    entry = n;
    bytes = QByteArray::fromHex(values.toLatin1());
    return true;
}
