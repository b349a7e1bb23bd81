/*
 * Supplies the CR LF pair that ends text lines on Windows.
 */
#include "platform/UPlatformText.h"

QString NativeLineEnd()
{
    return QStringLiteral("\r\n");
}
