#pragma once

// Files as the tests lay them out and read them back.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// Writes bytes to path, replacing what it held; false when that failed.
inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The bytes at path; "<missing>", which no test writes, when it cannot be read.
inline QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The file at path as UTF-8 text; empty when it cannot be read.
inline QString ReadText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Writes content to name in folder; the path, or empty when it cannot be written.
inline QString WriteTestFile(const QString& folder, const QString& name, const QByteArray& content)
{
    const QString path = QDir(folder).filePath(name);
    return WriteBytes(path, content) ? path : QString();
}
