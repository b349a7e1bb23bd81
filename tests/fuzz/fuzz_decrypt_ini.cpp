// A configuration file's bytes: read as lines, decrypted as a container (a marker line is put in front
// when the input has none), and read as INI text. Checks that writing a document and reading it back
// changes nothing, and that plain lines survive the container.
#include "config/UConfigFile.h"
#include "config/UCryptFile.h"
#include "config/UIniDocument.h"
#include "config/USettingsFile.h"

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

void ExerciseIni(const QStringList& lines)
{
    TIniDocument doc = TIniDocument::FromLines(lines);
    const QStringList written = doc.ToLines();
    Check(TIniDocument::FromLines(written).ToLines() == written);

    const QString section = QString::fromLatin1(KSettingsSection);
    (void)doc.ReadInteger(section, QStringLiteral("RE1_Enable"), 0);
    (void)doc.ReadString(section, QStringLiteral("RE2_AID"), QString());
    for (const TIniSection& s : doc.Sections()) {
        for (const TIniEntry& e : s.Entries)
            (void)ParseIniInteger(e.Value);
    }
    doc.WriteString(section, QStringLiteral("RE1_AID"), QStringLiteral("F51230"));
    Check(doc.ReadString(section, QStringLiteral("RE1_AID"), QString()) == QStringLiteral("F51230"));
}

bool IsPlain8Bit(const QStringList& lines)
{
    for (const QString& line : lines) {
        for (const QChar c : line) {
            if (c.unicode() == 0 || c.unicode() > 0xFF)
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const TCryptKey KKey = MakeCryptKey(QString::fromLatin1(KConfigPassphraseDefault));

    const QStringList fileLines =
        DecodeConfigText(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    ExerciseIni(fileLines);

    QStringList lines = fileLines;
    if (lines.isEmpty() || !HasCryptMarker(lines.first()))
        lines.prepend(CryptBannerLine());
    TCryptKey key = KKey;
    const bool container = lines.size() >= 2;
    DecryptLines(lines, key);
    Check(!container || key == TCryptKey{});
    ExerciseIni(lines);

    // Plain 8-bit lines come back from the container as they went in.
    const QStringList plain = TIniDocument::FromLines(fileLines).ToLines();
    if (IsPlain8Bit(plain)) {
        QStringList round = plain;
        key = KKey;
        EncryptLines(round, key);
        key = KKey;
        DecryptLines(round, key);
        Check(round == plain);
    }
    return 0;
}
