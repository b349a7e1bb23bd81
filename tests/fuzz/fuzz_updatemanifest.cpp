// The update manifest and the board-text guards on any bytes: a manifest that parses has every field
// in its form and reads back the same from its own text; escaped text is printable ASCII only.
#include "main/UCommandText.h"
#include "main/UReaderLink.h"
#include "version/UUpdateManifest.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const std::optional<TUpdateManifest> m = ParseUpdateManifest(body)) {
        if (m->Sha256.size() != 32 || m->Product.isEmpty() || !IsSafeFileName(m->Installer) ||
            VersionValue(m->Version) != m->VersionValue)
            std::abort();
        const std::optional<TUpdateManifest> again =
            ParseUpdateManifest(BuildUpdateManifest(m->Version, m->Product, m->Installer, m->Sha256));
        if (!again || again->Version != m->Version || again->Sha256 != m->Sha256 || again->Installer != m->Installer)
            std::abort();
    }
    const QString text = QString::fromLatin1(body);
    for (const QString& shown : {EscapeControls(text), ShownLine(text)})
        for (const QChar c : shown)
            if (c.unicode() < 0x20 || c.unicode() > 0x7E)
                std::abort();
    if (CommandLineError(EscapeControls(text)).size() != 0)
        std::abort();
    return 0;
}
