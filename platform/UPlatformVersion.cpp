/*
 * Builds a version resource from a block that the given reader fills.
 */
#include "platform/UPlatformVersion.h"

#include <stdexcept>

TVersionResource TVersionResource::FromBlock(const QString& path, long infoSize,
                                             const std::function<bool(QByteArray&)>& read)
{
    TVersionResource resource;
    // No size means an empty resource; only a block that exists but cannot be read throws.
    if (infoSize <= 0)
        return resource;
    QByteArray block(qsizetype(infoSize), '\0');
    if (!read(block))
        throw std::runtime_error(
            (QStringLiteral("Cannot retrieve Version Information for ") + path).toLocal8Bit().toStdString());
    resource.FInfo = block;
    return resource;
}
