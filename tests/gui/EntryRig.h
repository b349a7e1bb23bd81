#pragma once

// The main window with its read-entry fields, optionally connected to a simulated board over a real pty.

#include "MainWindowRig.h"

#include "config/UReadEntry.h"
#include "main/UBoardSession.h"
#include "main/ui/UDialogs.h"
#include "main/ui/UMain.h"
#include "tests/common/USimServer.h"
#include "tests/common/ReadEntryBuilder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest>
#include <memory>

constexpr int KEntryRigTimeoutMs = 10000; // generous: the machine is shared

// What "Write config" reads before its first line: the board's entries, for the backup.
inline const QStringList KBackupReadLines{"QHA", "QRE01", "QRE02", "QRE03"};

inline QString DescribeEntry(const TReadEntry& e)
{
    QStringList parts{e.Enable ? QStringLiteral("on") : QStringLiteral("off")};
    for (int f = 1; f < REF_COUNT; ++f) {
        const auto field = TReadEntryField(f);
        parts << FieldName(field) + QLatin1Char('=') +
                     (FieldKind(field) == TFieldKind::List ? QString::number(e.ListIndex(field))
                                                           : QLatin1Char('"') + e.Text(field) + QLatin1Char('"'));
    }
    return parts.join(QLatin1Char(' '));
}

#define ENTRY_COMPARE(actual, expected)                                                                                \
    QVERIFY2((actual) == (expected), qPrintable(QStringLiteral("\n   got: ") + DescribeEntry(actual) +                 \
                                                QStringLiteral("\n  want: ") + DescribeEntry(expected)))

// Every box that was expected was shown, and nothing else.
#define ENTRY_VERIFY_BOXES()                                                                                           \
    do {                                                                                                               \
        const QStringList failures = UDialogs::TakeFailures();                                                         \
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));                                    \
    } while (false)

struct TEntryRig
{
    TSimServer server;
    TBoardSession session;
    std::unique_ptr<TFormMain> form;
    QStringList log;

    TEntryRig()
    {
        form = std::make_unique<TFormMain>(session, PeersWithoutUpdate());
        QObject::connect(&session.Link(), &TReaderLink::logLine, form.get(), [this](const QString& s) { log << s; });
        // A command decides and words its result once its wait is over: no box opens inside a wait.
        UDialogs::SetOpenCheck([this] {
            return session.Link().IsWaiting() ? QStringLiteral("an answer of the board was awaited") : QString();
        });
    }
    ~TEntryRig()
    {
        ClickButton(*form, "btnDisconnect");
        UDialogs::SetOpenCheck({});
    }

    TSimBoard& Board() { return server.Board(); }

    // Opens the simulated board and connects; the question whether to read is answered No. A board below
    // the recommended version gets the warning instead.
    bool Connect(bool recommended = true)
    {
        QString error;
        if (!server.Open(&error)) {
            qWarning("sim: %s", qPrintable(error));
            return false;
        }
        FindControl<QComboBox>(*form, QStringLiteral("EditPort"))->setEditText(server.SlavePath());
        if (recommended)
            ExpectReadQuestion(server.SlavePath(), UDialogs::TMsgResult::No);
        else
            UDialogs::ExpectMessage(QStringLiteral("Warning: firmware update recommended"), UDialogs::TMsgType::Warning,
                                    UDialogs::TMsgButtons::OK, UDialogs::TMsgResult::OK);
        ClickButton(*form, "btnConnect");
        log.clear();
        return form->CP1OK();
    }

    TReadEntryControls Controls(int n) const { return EntryControls(*form, n); }

    TReadEntry Entry(int n)
    {
        const TReadEntryControls c = Controls(n);
        return MakeEntry(c.chkEnable->isChecked(), c.EditAuthMode->currentIndex(), c.EditAID->text(),
                         c.EditCardKeyNo->text(), c.EditSAMKeyNo->text(), c.EditSAMKeyVn->text(),
                         c.EditKeyDiv->currentIndex(), c.EditFileMode->currentIndex(), c.EditFileNo->text(),
                         c.EditOffset->text(), c.EditLength->text(), c.EditDataFmt->currentIndex());
    }

    // As typed: texts are cut at the keyboard limit unless whole is true (as a file can give them).
    void SetEntry(int n, const TReadEntry& e, bool whole = false)
    {
        const TReadEntryControls c = Controls(n);
        c.chkEnable->setChecked(e.Enable);
        c.EditAuthMode->setCurrentIndex(e.AuthMode);
        c.EditKeyDiv->setCurrentIndex(e.KeyDiv);
        c.EditFileMode->setCurrentIndex(e.FileMode);
        c.EditDataFmt->setCurrentIndex(e.DataFmt);
        const std::pair<QLineEdit*, QString> texts[] = {{c.EditAID, e.AID},           {c.EditCardKeyNo, e.CardKeyNo},
                                                        {c.EditSAMKeyNo, e.SAMKeyNo}, {c.EditSAMKeyVn, e.SAMKeyVn},
                                                        {c.EditFileNo, e.FileNo},     {c.EditOffset, e.Offset},
                                                        {c.EditLength, e.Length}};
        for (const auto& [edit, text] : texts) {
            if (whole)
                edit->setMaxLength(qMax(edit->maxLength(), int(text.size())));
            edit->setText(text);
        }
    }

    // The lines sent, without "Tx: ".
    QStringList Sent() const
    {
        QStringList out;
        for (const QString& line : log)
            if (line.startsWith(QLatin1String("Tx: ")))
                out << line.mid(4);
        return out;
    }
};
