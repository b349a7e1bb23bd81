/*
 * Feeds text lines to TIniDocument through FromLines, looks values up with ReadString, Value and
 * ReadInteger, changes them with WriteString and turns the result back into lines with ToLines.
 * The table-driven tests take their rows from the matching _data slot, which Qt Test calls first,
 * and run the body once per row. The writing tests compare the whole list of lines, so order,
 * spacing and blank lines count as much as values.
 */
#include "config/UIniDocument.h"

#include <QtTest>

namespace {

const QString KMain = QStringLiteral("FormMain");

} // namespace

class TestIniDocument : public QObject
{
    Q_OBJECT
private slots:
    void reading_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected"); // "<none>" when the key is missing
        const QString none = QStringLiteral("<none>");
        // The trailing U+0001 must go along with the blanks; QString::trimmed() alone would leave
        // it, as it is not white space.
        QTest::newRow("trimmed") << QStringList{" \t[ FormMain ]\t", "  RE1_AID =  F51230 \x01"} << KMain << "RE1_AID"
                                 << "F51230";
        QTest::newRow("case of names") << QStringList{"[formmain]", "re2_aid=1"} << KMain << "RE2_AID"
                                       << "1";
        QTest::newRow("split at first =") << QStringList{"[S]", "k=a=b"} << "S"
                                          << "k"
                                          << "a=b";
        QTest::newRow("empty value") << QStringList{"[S]", "k="} << "S"
                                     << "k"
                                     << "";
        QTest::newRow("comment") << QStringList{"[S]", "; k=1", "  ;k=2"} << "S"
                                 << "k" << none;
        QTest::newRow("before any section") << QStringList{"k=1", "[S]"} << "S"
                                            << "k" << none;
        QTest::newRow("first key counts") << QStringList{"[S]", "k=1", "K=2"} << "S"
                                          << "k"
                                          << "1";
        // Sections of the same name are not merged: the lookup stops at the first [S], which has
        // no k, so the k=2 under [s] is not found.
        QTest::newRow("first section counts") << QStringList{"[S]", "a=1", "[s]", "k=2", "a=3"} << "S"
                                              << "k" << none;
        QTest::newRow("later section") << QStringList{"[A]", "k=1", "[B]", "k=2"} << "B"
                                       << "k"
                                       << "2";
        // A line is a header only if the bracket closes it, so "[x] y" leaves S open and k=1 still
        // belongs to S.
        QTest::newRow("bracket inside") << QStringList{"[S]", "[x] y", "k=1"} << "S"
                                        << "k"
                                        << "1";
        QTest::newRow("no section") << QStringList{"[S]", "k=1"} << "T"
                                    << "k" << none;
    }
    void reading()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const TIniDocument doc = TIniDocument::FromLines(lines);
        QCOMPARE(doc.ReadString(section, key, QStringLiteral("<none>")), expected);
        // Tells a present but empty value from a missing key: "k=" must give "" and still have a
        // value.
        QCOMPARE(doc.Value(section, key).has_value(), expected != QLatin1String("<none>"));
    }

    void integers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected"); // 777 stands for "not an integer"
        QTest::newRow("decimal") << "12" << 12;
        QTest::newRow("minus one") << "-1" << -1;
        QTest::newRow("plus") << "+2" << 2;
        QTest::newRow("dollar hex") << "$1F" << 31;
        QTest::newRow("0x hex") << "0x1f" << 31;
        QTest::newRow("negative hex") << "-$10" << -16;
        // Hex digits fill a 32-bit pattern, so all ones read as -1, while decimal 2147483648 is
        // refused as out of range.
        QTest::newRow("32-bit hex") << "$FFFFFFFF" << -1;
        QTest::newRow("int max") << "2147483647" << 2147483647;
        QTest::newRow("int min") << "-2147483648" << int(-2147483647 - 1);
        QTest::newRow("too large") << "2147483648" << 777;
        QTest::newRow("hex too large") << "$100000000" << 777;
        QTest::newRow("text") << "two" << 777;
        QTest::newRow("empty") << "" << 777;
        QTest::newRow("sign only") << "-" << 777;
        QTest::newRow("prefix only") << "0x" << 777;
        QTest::newRow("inner blank") << "1 2" << 777;
        QTest::newRow("trailing letters") << "12ab" << 777;
    }
    void integers()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        QCOMPARE(ParseIniInteger(text).value_or(777), expected);
        // For the empty text this builds "k=", so a key that exists without a number must also
        // fall back to the default.
        const TIniDocument doc = TIniDocument::FromLines({"[S]", "k=" + text});
        QCOMPARE(doc.ReadInteger(QStringLiteral("S"), QStringLiteral("k"), 777), expected);
    }

    void writingKeepsOrderAndPlaces()
    {
        TIniDocument doc = TIniDocument::FromLines({"; dropped", "[Other]", "x = 1", "odd line", "", "[formmain]",
                                                    "re1_aid=old", "Keep=yes", "[Last]", "z=9"});
        // The match ignores case: "re1_aid=old" is replaced where it stands and takes the caller's
        // spelling, while the header stays "[formmain]".
        doc.WriteString(KMain, QStringLiteral("RE1_AID"), QStringLiteral("new"));
        // A new key goes after the last entry of its section, here behind Keep=yes and before
        // [Last].
        doc.WriteString(KMain, QStringLiteral("RE1_Enable"), QStringLiteral("1"));
        // CR and LF each become a blank, hence two in the expected line; a raw break would split
        // the value into a second line.
        doc.WriteString(QStringLiteral("Added"), QStringLiteral("a"), QStringLiteral("line\r\nbreak"));
        const QStringList expected{"[Other]",  "x=1",           "odd line", "",       "[formmain]", "RE1_AID=new",
                                   "Keep=yes", "RE1_Enable=1",  "",         "[Last]", "z=9",        "",
                                   "[Added]",  "a=line  break", ""};
        QCOMPARE(doc.ToLines(), expected);
        // What was written reads back the same.
        QCOMPARE(TIniDocument::FromLines(doc.ToLines()).ToLines(), expected);
    }

    void emptyDocumentGetsTheSection()
    {
        TIniDocument doc;
        doc.WriteString(KMain, QStringLiteral("k"), QString());
        // The extra parentheses keep the macro from taking the commas in the braces as argument
        // separators.
        QCOMPARE(doc.ToLines(), (QStringList{"[FormMain]", "k=", ""}));
    }
};

QTEST_GUILESS_MAIN(TestIniDocument)
#include "tst_inidocument.moc"
