/*
 * Checks the version helpers against tables of inputs and expected results, then the values built
 * into the program. Version numbers are held as hex digits, so 0x129 stands for 1.29, and the text
 * helpers turn such numbers into what users read. Each table function feeds the test of the same
 * name, which makes one call for each row.
 */
#include "version/UVersionInfo.h"

#include <QtTest>

class TestVersionInfo : public QObject
{
    Q_OBJECT
private slots:
    // The last two hex digits form one group and the two before them the next: 0x12345 splits into
    // 1, 23 and 45. A value of at most two digits gets no dot.
    void version2String_data()
    {
        QTest::addColumn<int>("vn");
        QTest::addColumn<QString>("text");
        QTest::newRow("1.29") << 0x129 << "v1.29";
        QTest::newRow("12.34") << 0x1234 << "v12.34";
        QTest::newRow("1.23.45") << 0x12345 << "v1.23.45";
        QTest::newRow("two digits") << 0x12 << "v12";
        QTest::newRow("one digit") << 0x5 << "v5";
        QTest::newRow("letters upper case") << 0x1AB << "v1.AB";
    }
    void version2String()
    {
        QFETCH(int, vn);
        QFETCH(QString, text);
        QCOMPARE(Version2String(vn), text);
    }

    void friendly_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("ZOR129") << "ZOR129" << "ZOR v1.29";
        // 0129 and 129 are the same hex number 0x129, so the zero does not show in the result.
        QTest::newRow("leading zero") << "ZOR0129" << "ZOR v1.29";
        QTest::newRow("other maker") << "XYZ129" << "XYZ v1.29";
        // From here on the input does not split into a maker and a nonzero hex number, so it comes
        // back unchanged.
        QTest::newRow("no number") << "ZOR" << "ZOR";
        QTest::newRow("not hex") << "ZORxyz" << "ZORxyz";
        QTest::newRow("zero") << "ZOR000" << "ZOR000";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("signs, no maker") << "+1+1" << "+1+1";
        QTest::newRow("digits, no maker") << "1290" << "1290";
    }
    void friendly()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(GetFriendlyVersionString(in), out);
    }

    void strToInt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("decimal") << "297" << 297;
        QTest::newRow("0x") << "0x0129" << 0x129;
        QTest::newRow("0X") << "0X1f" << 0x1F;
        QTest::newRow("x") << "x10" << 16;
        QTest::newRow("X") << "X10" << 16;
        QTest::newRow("dollar") << "$FF" << 255;
        QTest::newRow("negative") << "-12" << -12;
        QTest::newRow("leading blanks") << "  7" << 7;
        // Hex text may fill all 32 bits, and the top bit then makes the value negative.
        QTest::newRow("hex wraps to signed") << "$FFFFFFFF" << -1;
        // From here on the text cannot be converted, and the caller's default of -99 comes back.
        QTest::newRow("empty") << "" << -99;
        QTest::newRow("prefix only") << "0x" << -99;
        QTest::newRow("trailing junk") << "12a" << -99;
        // One above the largest int. Decimal text is not wrapped to a negative value as hex text
        // is.
        QTest::newRow("decimal overflow") << "2147483648" << -99;
        QTest::newRow("hex overflow") << "$100000000" << -99;
        QTest::newRow("words") << "ZOR firmware" << -99;
    }
    void strToInt()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(StrToIntDef(text, -99), value);
    }

    void versionValues()
    {
        TVersionInfo vi;
        QCOMPARE(vi.FileVersion(), QStringLiteral("1.3.0.0"));
        QCOMPARE(vi.ProductVersion(), QStringLiteral("1.3"));
        QCOMPARE(vi.ProductName(), QStringLiteral("ZORConfig"));
        QCOMPARE(vi.CompanyName(), QStringLiteral("ORVEX"));
        QVERIFY(!vi.LegalCopyRight().isEmpty());
        // The lower-case key finds the same value as FileVersion(); an unknown key or index gives
        // an empty string, not an error.
        QCOMPARE(vi.GetKey(QStringLiteral("fileversion")), QStringLiteral("1.3.0.0"));
        QCOMPARE(vi.GetKey(QStringLiteral("NoSuchKey")), QString());
        QCOMPARE(vi.GetIndexedString(0), QString());
        QCOMPARE(vi.GetIndexedString(9), QString());
        QCOMPARE(vi.LanguageID(), 0x040904E4u);
    }

    void builtInFirmwareTable()
    {
        LoadRecommendedVersions();
        QCOMPARE(RecommendedVersion(1), 0x129);
        QCOMPARE(RecommendedVersion(0), 0);
        QCOMPARE(RecommendedVersion(2), 0);
        QCOMPARE(BuiltInFirmwareName(1), QStringLiteral("ZOR firmware"));
        QCOMPARE(BuiltInFirmwareName(2), QString());
        // The version is stored as hex text, and 0x0129 is the 0x129 recommended for entry 1
        // above.
        QCOMPARE(LoadStringResource(101), QStringLiteral("0x0129"));
        QCOMPARE(LoadStringResource(100), QString());
        QCOMPARE(BuiltInFirmwareResource(1), QStringLiteral(":/firmware/FIRMWARE_ZOR100.hex"));
    }
};

QTEST_GUILESS_MAIN(TestVersionInfo)
#include "tst_versioninfo.moc"
