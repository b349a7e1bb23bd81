/*
 * Checks command lines before they are sent, turns control and non-ASCII characters into visible
 * escapes, shortens long text and wipes key buffers. The check uses the same escapes to name the
 * offending character.
 */
#include "main/UCommandText.h"

#include <QCoreApplication>

#include <openssl/crypto.h>

QString CommandLineError(const QString& cmd)
{
    for (qsizetype i = 0; i < cmd.size(); ++i) {
        const char16_t u = cmd.at(i).unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            return QCoreApplication::translate("UCommandText",
                                               "Error: the command line holds a control character (%1 at position %2); "
                                               "a command is one line of printable text. Nothing was sent.")
                .arg(EscapeControls(QString(QChar(u))))
                .arg(i + 1);
    }
    return {};
}

QString EscapeControls(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F)
            shown += c;
        else if (u <= 0xFF)
            shown += QStringLiteral("\\x") + QString::number(u, 16).rightJustified(2, u'0').toUpper();
        else
            shown += QStringLiteral("\\u{") + QString::number(u, 16).rightJustified(4, u'0').toUpper() + u'}';
    }
    return shown;
}

QString ShortenForDisplay(const QString& text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    // With 10 characters and maxChars 4, the first 4 are followed by a note of 6 more, so the
    // result can be longer than maxChars.
    return text.left(maxChars) +
           QCoreApplication::translate("UCommandText", "... (%1 more characters)").arg(text.size() - maxChars);
}

void WipeString(QString& text)
{
    // A copy shared with another string is not ours to overwrite; its last owner wipes it.
    if (!text.isEmpty() && text.isDetached())
        OPENSSL_cleanse(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

void WipeBytes(QByteArray& bytes)
{
    // On a shared array data() would detach first and the wipe would hit only the fresh copy,
    // hence the test.
    if (!bytes.isEmpty() && bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}
