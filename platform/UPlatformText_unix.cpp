/*
 * Supplies the single LF that ends text lines on Unix.
 */
#include "platform/UPlatformText.h"

QString NativeLineEnd()
{
    return QStringLiteral("\n");
}
