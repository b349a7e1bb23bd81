/*
 * Tests ScanFormatted, a scanf-like parser with rules of its own, and GetTempFolder. Each row of
 * scan_data gives a format, an input, a string of type letters, and the expected count and values.
 * The scan test builds a TTargets from the letters, passes its addresses to ScanFormatted, and
 * compares the stored values as text through Rendered. A negative count stands for an expected
 * EScanError and tells which message it must carry. Most malformed formats and inputs do not
 * throw: they end the scan, and the fields stored so far still count.
 */
#include "version/CFunctions.h"

#include <QtTest>

#include <array>
#include <memory>

// Storage for the addresses of one scan: the types string names one target per letter
// (d int32, u uint32, h int16, i int64, f long double, g double, s QString, b 4 raw bytes).
struct TTargets
{
    std::array<std::int32_t, 8> i32{};
    std::array<std::uint32_t, 8> u32{};
    std::array<std::int16_t, 8> i16{};
    std::array<std::int64_t, 8> i64{};
    std::array<long double, 8> ld{};
    std::array<double, 8> dbl{};
    std::array<QString, 8> str;
    // Each slot is two UTF-16 units, 4 bytes, and starts as zeros.
    std::array<std::array<char16_t, 2>, 8> bytes{};
    // One entry per known letter, in the order of the letters; another letter would add none and
    // shift the addresses after it.
    std::vector<TScanTarget> args;

    explicit TTargets(const QString& types)
    {
        for (qsizetype k = 0; k < types.size(); ++k) {
            switch (types.at(k).toLatin1()) {
            case 'd':
                args.emplace_back(&i32[k]);
                break;
            case 'u':
                args.emplace_back(&u32[k]);
                break;
            case 'h':
                args.emplace_back(&i16[k]);
                break;
            case 'i':
                args.emplace_back(&i64[k]);
                break;
            case 'f':
                args.emplace_back(&ld[k]);
                break;
            case 'g':
                args.emplace_back(&dbl[k]);
                break;
            case 's':
                args.emplace_back(&str[k]);
                break;
            case 'b':
                // The size goes along with the address, since raw bytes carry no type that would
                // limit the write.
                args.emplace_back(TScanBytes{bytes[k].data(), sizeof(bytes[k])});
                break;
            }
        }
    }

    // The first count stored values as text, in the order of the addresses.
    QStringList Rendered(const QString& types, int count) const
    {
        QStringList out;
        for (int k = 0; k < count && k < types.size(); ++k) {
            switch (types.at(k).toLatin1()) {
            case 'd':
                out << QString::number(i32[k]);
                break;
            case 'u':
                out << QString::number(u32[k]);
                break;
            case 'h':
                out << QString::number(i16[k]);
                break;
            case 'i':
                out << QString::number(i64[k]);
                break;
            case 'f':
                // QString::number has no long double overload, so the value is narrowed to double.
                out << QString::number(double(ld[k]));
                break;
            case 'g':
                out << QString::number(dbl[k]);
                break;
            case 's':
                out << str[k];
                break;
            case 'b': {
                // An explicit length of 2 reads both units even if one is zero. The loop then
                // drops trailing zeros, so a field of one character compares as "a".
                QString s = QString::fromUtf16(bytes[k].data(), 2);
                while (s.endsWith(QChar(0)))
                    s.chop(1);
                out << s;
                break;
            }
            }
        }
        return out;
    }
};

// Negative values cannot be real counts, so the count column can also name the expected error.
constexpr int KThrowsTooFew = -1;
constexpr int KThrowsWrongTarget = -2;

class TestCFunctions : public QObject
{
    Q_OBJECT
private slots:
    void scan_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("types");
        // Number of fields stored, not fields matched: a suppressed field such as "%*d" does not
        // count.
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("values");
        // Two int32 targets. Rows with a single conversion use it too, as a spare address is
        // allowed and left alone.
        const QString dd = QStringLiteral("dd");
        using L = QStringList;

        // Version texts as the update check reads them.
        QTest::newRow("file version") << "%d.%d"
                                      << "1.3.0.0" << dd << 2 << L{"1", "3"};
        QTest::newRow("two numbers") << "%d.%d"
                                     << "1.3" << dd << 2 << L{"1", "3"};
        // Blanks are skipped before the literal point as well as before the numbers.
        QTest::newRow("blanks before numbers and point") << "%d.%d"
                                                         << "  1 . 3" << dd << 2 << L{"1", "3"};
        QTest::newRow("one number") << "%d.%d"
                                    << "1" << dd << 1 << L{"1"};
        // The comma does not match the point, so the scan stops, but the 1 already stored counts.
        QTest::newRow("comma") << "%d.%d"
                               << "1,3" << dd << 1 << L{"1"};
        QTest::newRow("empty") << "%d.%d"
                               << "" << dd << 0 << L{};
        QTest::newRow("v prefix") << "%d.%d"
                                  << "v1.3" << dd << 0 << L{};
        // The minus is taken as part of the number field, and "12-3" is not a number. The result
        // is 0 fields, not 12 followed by a mismatch.
        QTest::newRow("minus inside") << "%d.%d"
                                      << "12-3.4" << dd << 0 << L{};

        // White space is 8, 10, 13 and 32 only.
        QTest::newRow("tab is not white space") << "%d"
                                                << "\t5" << dd << 0 << L{};
        QTest::newRow("codes 8 10 13 32 skipped") << "%d"
                                                  << "\b\n\r 5" << dd << 1 << L{"5"};
        // White space in the format matches a run of white space in the input, whichever of the
        // codes either side uses.
        QTest::newRow("format white space") << "%d\n %d"
                                            << "4\b\b6" << dd << 2 << L{"4", "6"};

        // Width, suppression, end of input.
        QTest::newRow("suppressed") << "%*d.%d"
                                    << "4.7" << dd << 1 << L{"7"};
        // The width ends the first field after 3 digits, and the next conversion goes on from
        // there: 123, then 45.
        QTest::newRow("width") << "%3d%d"
                               << "12345" << dd << 2 << L{"123", "45"};
        QTest::newRow("conversion at end goes on") << "%d%d"
                                                   << "5 " << dd << 1 << L{"5"};
        QTest::newRow("literal at end stops") << "%d.%d"
                                              << "5 " << dd << 1 << L{"5"};
        QTest::newRow("minus alone") << "%d"
                                     << "-" << dd << 0 << L{};
        // A minus without digits stores nothing, and the first field is kept.
        QTest::newRow("minus after a field") << "%d%d"
                                             << "5 -" << dd << 1 << L{"5"};
        QTest::newRow("negative") << "%d"
                                  << "-12" << dd << 1 << L{"-12"};
        QTest::newRow("int32 min") << "%d"
                                   << "-2147483648" << dd << 1 << L{"-2147483648"};
        // One above the largest int32, 2147483647. %d refuses such a value instead of wrapping it,
        // unlike %h and %u below.
        QTest::newRow("int32 overflow") << "%d"
                                        << "2147483648" << dd << 0 << L{};

        // The other conversions.
        QTest::newRow("h keeps low 16 bits") << "%h"
                                             << "70000"
                                             << "h" << 1 << L{"4464"};
        // Beyond the int32 range, so this only passes if the value is handled in 64 bits
        // throughout.
        QTest::newRow("i 64 bit") << "%i"
                                  << "-9000000000"
                                  << "i" << 1 << L{"-9000000000"};
        // 4294967297 is 2^32 + 1, so 1 remains. In the same way 70000 - 65536 = 4464 for %h.
        QTest::newRow("u keeps low 32 bits") << "%u"
                                             << "4294967297"
                                             << "u" << 1 << L{"1"};
        QTest::newRow("x with 0x") << "%x"
                                   << "0x1F"
                                   << "u" << 1 << L{"31"};
        QTest::newRow("x bare") << "%x"
                                << "ff"
                                << "u" << 1 << L{"255"};
        // "$" is accepted as a hex prefix like "0x": hex 10 is 16.
        QTest::newRow("x dollar") << "%x"
                                  << "$10"
                                  << "u" << 1 << L{"16"};
        // Nine hex digits need 33 bits here. %x refuses the value, whereas %u drops the high bits.
        QTest::newRow("x too big") << "%x"
                                   << "1FFFFFFFF"
                                   << "u" << 0 << L{};
        // %p reads hex and stores into an int32 target.
        QTest::newRow("p hex after 0x") << "%p"
                                        << "0x10"
                                        << "d" << 1 << L{"16"};
        QTest::newRow("f") << "%f"
                           << "-1.5e2"
                           << "f" << 1 << L{"-150"};
        QTest::newRow("g into double") << "%g"
                                       << ".25"
                                       << "g" << 1 << L{"0.25"};
        QTest::newRow("f no digits") << "%f"
                                     << "e"
                                     << "f" << 0 << L{};
        // Currency is a 64-bit integer in units of 1/10000, so 12 is stored as 120000.
        QTest::newRow("m currency") << "%m"
                                    << "12"
                                    << "i" << 1 << L{"120000"};
        QTest::newRow("s") << "%s %s" << QString::fromUtf8("\u03b1\u03b2 cd") << "ss" << 2
                           << L{QString::fromUtf8("\u03b1\u03b2"), "cd"};
        // Unlike the number conversions, %c takes the next character even if it is a blank.
        QTest::newRow("c does not skip") << "%c"
                                         << " a"
                                         << "s" << 1 << L{" "};
        QTest::newRow("c width") << "%2c%c"
                                 << "xyz"
                                 << "ss" << 2 << L{"xy", "z"};
        // The width lets four characters through, but the target has 4 bytes, room for two UTF-16
        // units, so only "ab" is kept.
        QTest::newRow("c raw bytes") << "%4c"
                                     << "abcd"
                                     << "b" << 1 << L{"ab"};
        // The input ends after one character; the second unit is zero and Rendered trims it.
        QTest::newRow("c raw bytes short field") << "%4c"
                                                 << "a"
                                                 << "b" << 1 << L{"a"};

        // Literals and "%%".
        QTest::newRow("literal") << "%d:%d"
                                 << "1 : 2" << dd << 2 << L{"1", "2"};
        QTest::newRow("literal mismatch") << "a%d"
                                          << "b5" << dd << 0 << L{};
        // "%%" in the format stands for two percent signs in the input, not one as in C.
        QTest::newRow("percent") << "%d%%%d"
                                 << "5%% 6" << dd << 2 << L{"5", "6"};
        // A single "%" is only half of that run, so the scan stops after the 5.
        QTest::newRow("percent needs whole run") << "%d%%%d"
                                                 << "5%6" << dd << 1 << L{"5"};

        // Sets.
        QTest::newRow("range") << "%[a-c]"
                               << "abcd"
                               << "s" << 1 << L{"abc"};
        // The complement set takes characters up to the first excluded one, here the point.
        QTest::newRow("complement") << "%[^.]"
                                    << "1.3"
                                    << "s" << 1 << L{"1"};
        QTest::newRow("set width") << "%2[a-z]"
                                   << "abc"
                                   << "s" << 1 << L{"ab"};
        // The C++ literal holds one backslash, which makes the first "]" a member of the set; the
        // second one closes it.
        QTest::newRow("escaped bracket") << "%[\\]]"
                                         << "]]a"
                                         << "s" << 1 << L{"]]"};
        // Escaped, the minus is a member, so the set is a, "-" and c, and b ends the field. As the
        // range a to c it would stop at the minus and give "a".
        QTest::newRow("escaped minus") << "%[a\\-c]"
                                       << "a-cb"
                                       << "s" << 1 << L{"a-c"};
        // A minus with no character on one side cannot form a range and stands for itself; the
        // next row checks the other end.
        QTest::newRow("minus at start") << "%[-a]"
                                        << "-a-b"
                                        << "s" << 1 << L{"-a-"};
        QTest::newRow("minus at end") << "%[a-]"
                                      << "a-b"
                                      << "s" << 1 << L{"a-"};
        // Only the first caret means complement; the escaped one is the excluded character.
        QTest::newRow("escaped caret") << "%[^\\^]"
                                       << "ab^"
                                       << "s" << 1 << L{"ab"};
        // An "s" right after the set belongs to the conversion. Read as a literal it would not
        // match the blank, and the 3 would never be reached.
        QTest::newRow("set then s") << "%[0-9]s%d"
                                    << "12 3"
                                    << "sd" << 2 << L{"12", "3"};
        // The euro sign is U+20AC, above 255, so it ends the field although the set does not
        // exclude it.
        QTest::newRow("complement never above 255") << "%[^a]" << QString::fromUtf8("b\u20ac") << "s" << 1 << L{"b"};

        // Format and set errors end the scan quietly.
        QTest::newRow("format ends in conversion") << "%d%"
                                                   << "5" << dd << 1 << L{"5"};
        // The unknown letter ends the scan, so the %d after it never runs.
        QTest::newRow("unknown letter") << "%d %k%d"
                                        << "1 2" << dd << 1 << L{"1"};
        QTest::newRow("percent with width") << "%5%"
                                            << "%%" << dd << 0 << L{};
        QTest::newRow("unclosed set") << "%[abc"
                                      << "abc"
                                      << "s" << 0 << L{};
        // A range that runs backwards is a format error; it ends the scan without throwing and the
        // 5 is kept.
        QTest::newRow("backward range") << "%d%[z-a]"
                                        << "5x"
                                        << "ds" << 1 << L{"5"};
        // The width does not fit in 32 bits, so nothing is stored although the input would match.
        QTest::newRow("width overflow") << "%99999999999d"
                                        << "5" << dd << 0 << L{};

        // Addresses.
        QTest::newRow("too few addresses") << "%d.%d"
                                           << "1.3"
                                           << "d" << KThrowsTooFew << L{};
        // A missing address matters only when there is a value to store. "x" gives no number, so
        // the scan ends with 0 and does not throw.
        QTest::newRow("no address, nothing to store") << "%d"
                                                      << "x"
                                                      << "" << 0 << L{};
        QTest::newRow("wrong address type") << "%s"
                                            << "abc"
                                            << "d" << KThrowsWrongTarget << L{};
        // The address must have the exact type for the letter: %d needs an int32 and does not
        // narrow into an int16.
        QTest::newRow("16 bit address for d") << "%d"
                                              << "1"
                                              << "h" << KThrowsWrongTarget << L{};
    }
    void scan()
    {
        QFETCH(QString, format);
        QFETCH(QString, input);
        QFETCH(QString, types);
        QFETCH(int, count);
        QFETCH(QStringList, values);

        TTargets targets(types);
        try {
            const int stored = ScanFormatted(input, format, targets.args);
            // Reaching this line means no exception was thrown, so a row with a negative count
            // fails here; the catch block makes the opposite check.
            QVERIFY2(count >= 0, "expected an error");
            QCOMPARE(stored, count);
            QCOMPARE(targets.Rendered(types, stored), values);
        } catch (const EScanError& e) {
            QVERIFY2(count < 0, e.what());
            // Both texts become QByteArray so that their contents are compared; the count picks
            // which of the two messages is due.
            QCOMPARE(QByteArray(e.what()),
                     QByteArray(count == KThrowsTooFew ? KScanErrorTooFewPointers : KScanErrorWrongTarget));
        }
    }

    void nullAddressIsRefused()
    {
        // The cast gives the null pointer the type %d expects, and the input "5" is valid, so the
        // refusal can only come from the null address.
        std::vector<TScanTarget> args{static_cast<std::int32_t*>(nullptr)};
        QVERIFY_THROWS_EXCEPTION(EScanError, ScanFormatted(QStringLiteral("5"), QStringLiteral("%d"), args));
    }

    void tempFolderEndsWithSeparator()
    {
        const QString folder = GetTempFolder();
        // QDir::separator() is the platform's own separator, so on Windows a trailing "/" would
        // not pass.
        QVERIFY(folder.endsWith(QDir::separator()));
        // The folder must also exist, not just be a well-formed path.
        QVERIFY(QFileInfo(folder).isDir());
    }
};

QTEST_GUILESS_MAIN(TestCFunctions)
#include "tst_cfunctions.moc"
