/*
 * Checks both halves of the dialogs wrapper: the real boxes it builds, inspected without waiting
 * for a user, and its test mode, in which calls are answered from a queue of expectations. A test
 * queues answers with the Expect functions, makes the dialog calls and then reads TakeFailures(),
 * which reports mismatched, unexpected and never shown boxes and empties the queue. That state is
 * shared by the whole process, so it is cleared after each test.
 */
#include "main/ui/UDialogs.h"

#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace UDialogs;

// The dialogs wrapper is what keeps every other GUI test from hanging on a box: check its queue.
class TestDialogs : public QObject
{
    Q_OBJECT
private slots:
    // Without test mode, MessageDlg() and the file dialogs would wait for a user.
    void init() { SetTestMode(true); }
    // The result is ignored on purpose: tests that care about failures take them first, and this
    // only keeps leftovers from the next test.
    void cleanup() { TakeFailures(); }

    // What a box shows: text from the board, a file or the user is plain text, a lone CR breaks the line,
    // and the caption names the box's type.
    void boxesShowPlainText_data()
    {
        // Enum values travel through the table as int and are cast back in the test; QFETCH must
        // name the same type as the column.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("caption");
        QTest::newRow("information") << int(TMsgType::Information) << "Information";
        QTest::newRow("warning") << int(TMsgType::Warning) << "Warning";
        QTest::newRow("error") << int(TMsgType::Error) << "Error";
        QTest::newRow("confirmation") << int(TMsgType::Confirmation) << "Confirm";
    }
    void boxesShowPlainText()
    {
        QFETCH(int, type);
        QFETCH(QString, caption);
        // The text covers both kinds of line end: the two lone CRs become two line feeds, while
        // the final CR LF becomes just one. The tags and "&amp;" must come out unchanged.
        const QString text = QStringLiteral("Error: firmware version <b>XYZ</b> v1.29\r\rline &amp; <br>next\r\n");
        const QString shown = QStringLiteral("Error: firmware version <b>XYZ</b> v1.29\n\nline &amp; <br>next\n");
        std::unique_ptr<QMessageBox> box(CreateMessageBox(text, TMsgType(type), TMsgButtons::OK));
        QCOMPARE(box->windowTitle(), caption);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        // The label is found by the object name Qt gives it; the check below catches a Qt that
        // names it otherwise, before the pointer is used.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), shown);

        std::unique_ptr<QInputDialog> input(
            CreateInputBox(QStringLiteral("ZORConfig"), text, QStringLiteral("<i>y</i>")));
        QCOMPARE(input->windowTitle(), QStringLiteral("ZORConfig"));
        QCOMPARE(input->textValue(), QStringLiteral("<i>y</i>"));
        QCOMPARE(input->labelText(), shown);
        const QList<QLabel*> labels = input->findChildren<QLabel*>();
        // With no labels the loop would pass without having checked anything.
        QVERIFY(!labels.isEmpty());
        for (const QLabel* l : labels)
            QCOMPARE(l->textFormat(), Qt::PlainText);
    }

    void answersFromQueueInOrder()
    {
        // The two expectations differ in text, type, buttons and answer, so answering them in the
        // wrong order could not go unnoticed.
        ExpectMessage(QStringLiteral("first"), TMsgType::Confirmation, TMsgButtons::YesNo, TMsgResult::Yes);
        ExpectMessage(QStringLiteral("second"), TMsgType::Error, TMsgButtons::CancelRetryIgnore, TMsgResult::Ignore);
        QCOMPARE(MessageDlg(QStringLiteral("first"), TMsgType::Confirmation, TMsgButtons::YesNo), TMsgResult::Yes);
        QCOMPARE(MessageDlg(QStringLiteral("second"), TMsgType::Error, TMsgButtons::CancelRetryIgnore),
                 TMsgResult::Ignore);
        // Empty means both that the boxes matched and that no expectation is left over.
        QVERIFY(TakeFailures().isEmpty());
    }

    void unexpectedBoxFailsWithSafeAnswer_data()
    {
        // The safe answer depends on the buttons: Cancel where there is one, otherwise No.
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("safe");
        QTest::newRow("Yes, No") << int(TMsgButtons::YesNo) << int(TMsgResult::No);
        QTest::newRow("Yes, No, Cancel") << int(TMsgButtons::YesNoCancel) << int(TMsgResult::Cancel);
    }
    void unexpectedBoxFailsWithSafeAnswer()
    {
        QFETCH(int, buttons);
        QFETCH(int, safe);
        // Nothing is queued, so the call must return at once with the safe answer and record the
        // failure.
        QCOMPARE(MessageDlg(QStringLiteral("surprise"), TMsgType::Confirmation, TMsgButtons(buttons)),
                 TMsgResult(safe));
        const QStringList failures = TakeFailures();
        QCOMPARE(failures.size(), 1);
        QVERIFY(failures.first().contains(QStringLiteral("surprise")));
    }

    // "Save changes?": Yes is the default, Esc and the close box cancel.
    void yesNoCancelBox()
    {
        std::unique_ptr<QMessageBox> box(
            CreateMessageBox(QStringLiteral("Save changes to x?"), TMsgType::Confirmation, TMsgButtons::YesNoCancel));
        // A message box's standard buttons carry the button box's values.
        QCOMPARE(int(box->standardButtons()),
                 int(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel));
        QCOMPARE(int(box->standardButton(box->defaultButton())), int(QDialogButtonBox::Yes));
        // show() returns at once where exec() would block, so the key can be sent from here.
        box->show();
        QTest::keyClick(box.get(), Qt::Key_Escape);
        QCOMPARE(int(box->standardButton(box->clickedButton())), int(QDialogButtonBox::Cancel));
    }

    void mismatchedTypeOrTextIsAFailure_data()
    {
        // Each row departs from the queued box ("hello", Information, OK) in just one respect, so
        // each of the three comparisons is tested alone.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("buttons");
        QTest::newRow("text") << "other" << int(TMsgType::Information) << int(TMsgButtons::OK);
        QTest::newRow("type") << "hello" << int(TMsgType::Warning) << int(TMsgButtons::OK);
        QTest::newRow("buttons") << "hello" << int(TMsgType::Information) << int(TMsgButtons::OKCancel);
    }
    void mismatchedTypeOrTextIsAFailure()
    {
        QFETCH(QString, text);
        QFETCH(int, type);
        QFETCH(int, buttons);
        ExpectMessage(QStringLiteral("hello"), TMsgType::Information, TMsgButtons::OK, TMsgResult::OK);
        MessageDlg(text, TMsgType(type), TMsgButtons(buttons));
        // One failure, not two: the mismatched expectation is used up and not reported again as
        // never shown.
        QCOMPARE(TakeFailures().size(), 1);
    }

    void neverShownExpectationIsReported()
    {
        ExpectSaveFile(true, QStringLiteral("/tmp/x.zcf"));
        // Looking at the pending expectations leaves them in place; TakeFailures() then turns the
        // unused one into a failure and removes it.
        QCOMPARE(PendingExpectations().size(), 1);
        QCOMPARE(TakeFailures().size(), 1);
        QVERIFY(PendingExpectations().isEmpty());
    }

    void fileAndInputAnswers()
    {
        ExpectOpenFile(true, QStringLiteral("/tmp/a.zcf"));
        // The expected text is matched with the prompt, not with the caption "c". The false stands
        // for a cancelled box.
        ExpectInput(QStringLiteral("Type YES"), false);
        QString name;
        TFileDialogOptions options;
        options.defaultSuffix = QStringLiteral("zcf");
        QVERIFY(OpenFileName(options, name));
        QCOMPARE(name, QStringLiteral("/tmp/a.zcf"));
        // The options of the last call are recorded even though no real file dialog opens, so
        // tests can check what it would have been given.
        QCOMPARE(LastFileDialogOptions().defaultSuffix, QStringLiteral("zcf"));
        // A cancelled input must leave the caller's value alone, so it starts with a text that
        // would show any overwriting.
        QString value = QStringLiteral("kept");
        QVERIFY(!InputQuery(QStringLiteral("c"), QStringLiteral("Type YES"), value));
        QCOMPARE(value, QStringLiteral("kept"));
        QVERIFY(TakeFailures().isEmpty());
    }
};

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
