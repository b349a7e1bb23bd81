// The windows against hostile input and key leaks: command lines that would split at the board, key
// commands typed by hand, floods of huge lines, a link planted where the log is saved, and a typed key
// left behind in a dialog.

#include "main/ui/UComm.h"
#include "main/ui/UDialogs.h"
#include "main/UReaderLink.h"
#include "sam/ui/USetHostKey.h"
#include "tests/common/SymLink.h"

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

using namespace UDialogs;

namespace {
const QString KKey32 = QStringLiteral("00112233445566778899AABBCCDDEEFF");
}

class TestHostileGui : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { SetTestMode(true); }
    void cleanup()
    {
        const QStringList failures = TakeFailures();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    void controlCharactersRefused_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shown"); // how the error names the character
        QTest::newRow("CR") << QStringLiteral("QVE\rSKA0001") + KKey32 << QStringLiteral("\\x0D at position 4");
        QTest::newRow("LF") << QStringLiteral("QVE\nQHA") << QStringLiteral("\\x0A at position 4");
        QTest::newRow("NUL") << QString::fromLatin1("Q\0VE", 4) << QStringLiteral("\\x00 at position 2");
    }
    void controlCharactersRefused()
    {
        QFETCH(QString, line);
        QFETCH(QString, shown);
        TFormComm comm(nullptr);
        QSignalSpy sent(&comm, &TFormComm::commandEntered);
        comm.EditCommand->setText(line);
        ExpectMessage(QStringLiteral("Error: the command line holds a control character (%1); a command is one line "
                                     "of printable text. Nothing was sent.")
                          .arg(shown),
                      TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        comm.btnSendClick();
        QCOMPARE(sent.count(), 0);
        QCOMPARE(comm.EditCommand->text(), line); // left to be put right
    }

    // A key command goes out once, then is gone: not in the box, not in the recall history, not undoable.
    void keyCommandForgotten_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("key select") << QStringLiteral("SKA0001") + KKey32;
        QTest::newRow("key select, lower case with blanks") << QStringLiteral("  ska0001") + KKey32.toLower();
        QTest::newRow("change key entry") << QStringLiteral("SAM80C1010F3D") + KKey32 + KKey32 + KKey32;
    }
    void keyCommandForgotten()
    {
        QFETCH(QString, line);
        TFormComm comm(nullptr);
        QSignalSpy sent(&comm, &TFormComm::commandEntered);
        comm.EditCommand->setText(QStringLiteral("QVE"));
        comm.btnSendClick();
        comm.EditCommand->setText(line);
        comm.btnSendClick();
        QCOMPARE(sent.count(), 2);
        QCOMPARE(sent.at(1).at(0).toString(), line); // the board gets it as typed
        QVERIFY(comm.EditCommand->text().isEmpty());
        QVERIFY(!comm.EditCommand->isUndoAvailable());
        QTest::keyClick(comm.EditCommand, Qt::Key_Up);
        QCOMPARE(comm.EditCommand->text(), QStringLiteral("QVE"));
        QTest::keyClick(comm.EditCommand, Qt::Key_Up);
        QCOMPARE(comm.EditCommand->text(), QStringLiteral("QVE"));
    }

    // Huge lines fill neither the view nor memory: the log stops at its byte cap and shows long lines
    // shortened.
    void logCappedInBytes()
    {
        TFormComm comm(nullptr);
        const QString big(8000, u'A');
        const int lines = int(TFormComm::KMaxLogBytes / (big.size() * 2)) * 2;
        for (int i = 0; i < lines; ++i)
            comm.AppendLog(QStringLiteral("Rx: %1 ").arg(i) + big, QByteArray(4000, 'A'));
        const QTextDocument* doc = comm.MemoLog->document();
        QVERIFY2(doc->blockCount() < lines / 2 + 2, qPrintable(QString::number(doc->blockCount())));
        QVERIFY(doc->characterCount() < TFormComm::KMaxLogBytes);
        QVERIFY(doc->lastBlock().text().contains(QStringLiteral("Rx: %1 AAA").arg(lines - 1)));
        QVERIFY(doc->lastBlock().text().size() < TFormComm::KMaxShownChars + 100);
        QVERIFY(doc->lastBlock().text().endsWith(QStringLiteral("more characters)")));
        // The hexadecimal view keeps the same lines.
        comm.SetHexView(true);
        QVERIFY(doc->blockCount() < lines / 2 + 2);
        QVERIFY(doc->lastBlock().text().size() < TFormComm::KMaxShownChars + 100);
    }

    // Closing the host-authentication dialog empties the custom key with nothing left to undo.
    void hostKeyLeavesNoUndo()
    {
        TReaderLink link;
        TFormSetHostKey dlg(&link);
        dlg.show();
        auto* edit = dlg.findChild<QLineEdit*>(QStringLiteral("EditKeyCustom"));
        QVERIFY(edit);
        edit->setEnabled(true);
        QTest::keyClicks(edit, KKey32);
        QVERIFY(edit->isUndoAvailable());
        dlg.hide();
        QVERIFY(edit->text().isEmpty());
        QVERIFY(!edit->isUndoAvailable());
    }

    void saveLogRefusesAPlantedLink_data()
    {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("link to a file") << false;
        QTest::newRow("dangling link") << true;
    }
    void saveLogRefusesAPlantedLink()
    {
        QFETCH(bool, dangling);
        QTemporaryDir dir;
        const QString victim = dir.filePath(QStringLiteral("victim.txt"));
        if (!dangling) {
            QFile v(victim);
            QVERIFY(v.open(QIODevice::WriteOnly));
            v.write("keep me");
        }
        const QString link = dir.filePath(QStringLiteral("comm.txt"));
        QVERIFY(MakeSymLink(victim, link));
        ZOR_SKIP_UNLESS_LINK_SEEN(link);
        TFormComm comm(nullptr);
        comm.AppendLog(QStringLiteral("Tx: QVE"));
        ExpectSaveFile(true, link);
        ExpectMessage(QStringLiteral("Cannot create file \"%1\". It is a link; remove it or choose another name.")
                          .arg(QDir::toNativeSeparators(link)),
                      TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        comm.SaveLog();
        QFile v(victim);
        if (dangling) {
            QVERIFY(!v.exists());
        } else {
            QVERIFY(v.open(QIODevice::ReadOnly));
            QCOMPARE(v.readAll(), QByteArray("keep me"));
        }
        QVERIFY(QFileInfo(link).isSymLink());
    }
};

QTEST_MAIN(TestHostileGui)
#include "tst_hostilegui.moc"
