#include "version/UVersionInfo.h"

#include "base/UText.h"

#include <QFile>
#include <QHash>
#include <QTextStream>
#include <algorithm>
#include <array>

namespace {

// Indexed names as the properties spell them; lookups ignore case, so "LegalCopyRight" finds
// "LegalCopyright".
constexpr std::array<const char*, 8> KIndexedKeys{"CompanyName",    "FileDescription",  "FileVersion", "InternalName",
                                                  "LegalCopyRight", "OriginalFileName", "ProductName", "ProductVersion"};

constexpr int KMaxStringResource = 512;

struct TBuiltInEntry
{
    const char* resourceName;
};
constexpr std::array<TBuiltInEntry, 1> KBuiltIn{{{KBuiltInImageName}}};

const QHash<int, QString>& StringTable()
{
    static const QHash<int, QString> table = [] {
        QHash<int, QString> t;
        QFile f(QStringLiteral(":/strings/strings.txt"));
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            return t;
        QTextStream in(&f);
        in.setEncoding(QStringConverter::Utf8);
        while (!in.atEnd()) {
            const QString line = in.readLine();
            if (line.startsWith(QLatin1Char('#')))
                continue;
            const int tab = line.indexOf(QLatin1Char('\t'));
            if (tab <= 0)
                continue;
            bool ok = false;
            const int id = line.left(tab).trimmed().toInt(&ok);
            if (ok)
                t.insert(id, line.mid(tab + 1).left(KMaxStringResource));
        }
        return t;
    }();
    return table;
}

} // namespace

TVersionInfo::TVersionInfo() : FResource(TVersionResource::OfRunningProgram()) {}

QString TVersionInfo::GetKey(const QString& keyName) const
{
    return FResource.Value(keyName);
}

QString TVersionInfo::GetIndexedString(int index) const
{
    if (index < 1 || index > int(KIndexedKeys.size()))
        return {};
    return GetKey(QLatin1String(KIndexedKeys[std::size_t(index - 1)]));
}

QString LoadStringResource(int id)
{
    return StringTable().value(id);
}

int BuiltInFirmwareCount()
{
    return int(KBuiltIn.size());
}

QString BuiltInFirmwareResource(int k)
{
    if (k < 1 || k > BuiltInFirmwareCount())
        return {};
    return QStringLiteral(":/firmware/%1.hex").arg(QLatin1String(KBuiltIn[std::size_t(k - 1)].resourceName));
}

QString BuiltInFirmwareName(int k)
{
    if (k < 1 || k > BuiltInFirmwareCount())
        return {};
    return LoadStringResource(100 + 10 * (k - 1) + 2);
}

namespace {

// Filled once, on first use, from the string table; the boards' threads read it at the same time
// (a function-local static is initialised once, under a lock the compiler adds).
const std::array<int, KBuiltIn.size()>& RecommendedTable()
{
    static const std::array<int, KBuiltIn.size()> versions = [] {
        std::array<int, KBuiltIn.size()> v{};
        for (int k = 1; k <= BuiltInFirmwareCount(); ++k)
            v[std::size_t(k - 1)] = std::max(StrToIntDef(LoadStringResource(100 + 10 * (k - 1) + 1), 0), 0);
        return v;
    }();
    return versions;
}

} // namespace

void LoadRecommendedVersions()
{
    RecommendedTable();
}

int RecommendedVersion(int k)
{
    if (k < 1 || k > BuiltInFirmwareCount())
        return 0;
    return RecommendedTable()[std::size_t(k - 1)];
}

QString Version2String(int vn)
{
    QString s = QStringLiteral("v") + QString::number(std::uint32_t(vn), 16).toUpper();
    // Insert a dot before every pair of digits counted from the right, except the leading group.
    for (int i = int(s.size()) - 1; i >= 3; i -= 2)
        s.insert(i - 1, QLatin1Char('.'));
    return s;
}

QString GetFriendlyVersionString(const QString& vns)
{
    // The first three characters name the maker ("ZOR"); text that starts otherwise ("+1+1", "1290")
    // holds no maker's name to put before the number and is quoted as it came.
    if (vns.size() < 3 || !std::all_of(vns.begin(), vns.begin() + 3, [](QChar c) { return c.isLetter(); }))
        return vns;
    int vn = 0;
    if (!TryHexToInt(vns.mid(3), vn))
        vn = 0;
    if (vn > 0)
        return vns.left(3) + QLatin1Char(' ') + Version2String(vn);
    return vns;
}
