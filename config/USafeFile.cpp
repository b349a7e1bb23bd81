/*
 * Reads and replaces whole files, opens files for writing and makes owner-only folders, refusing
 * names that hold something unexpected. Two implementations share the same signatures: the Windows
 * one asks QFileInfo about the path before opening it, the other mostly opens a descriptor and
 * checks that with fstat. Reads end in ReadCapped, which holds the size limit. Replacements fill a
 * temporary file and move it over the name, or rewrite in place where the folder takes no new
 * file. Failures return false with a translated message from FileError. ReadFileBytes and
 * WriteFileBytes add the configuration-file rules on top.
 */
#include "config/USafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <algorithm>

#ifdef Q_OS_WIN
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Looks the text up at run time in the "USafeFile" context; a text with no translation comes back
// as it is, placeholders included, so the arg() calls still work.
QString Tr(const char* text)
{
    return QCoreApplication::translate("USafeFile", text);
}

QString FileError(const char* text, const QString& path, const QString& reason)
{
    // The two-argument arg() fills %1 and %2 in one pass, so a path such as "a%2.ini" keeps its
    // "%2". Two chained arg() calls would put the reason inside the path.
    return Tr(text).arg(QDir::toNativeSeparators(path), reason);
}

QString TooLarge(qint64 maxBytes)
{
    return Tr("It is larger than %1 bytes, more than such a file can hold.").arg(maxBytes);
}

QString NotRegular()
{
    return Tr("It is not a regular file.");
}

QString IsALink()
{
    return Tr("It is a link; remove it or choose another name.");
}

#ifdef Q_OS_WIN
// Writes all bytes, retrying short writes; false on the first write that takes nothing.
bool WriteAll(QFileDevice& file, const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
#endif

// Reads at most maxBytes + 1 bytes of an open file: one byte more than allowed tells it is too large.
bool ReadCapped(QFile& file, const QString& path, qint64 maxBytes, QByteArray& bytes, QString& error)
{
    // In pieces, so a small file takes a small buffer: reading maxBytes + 1 at once reserves all of it
    // (32 MB for a firmware file) whatever the file's size.
    bytes.clear();
    char piece[16384];
    qint64 n = 0;
    // With maxBytes 20000 the first pass takes 16384 bytes and the second asks for 3617. A longer
    // file then stands at 20001 and the loop ends; a file of exactly 20000 gets one more pass,
    // whose one-byte read returns 0.
    while (bytes.size() <= maxBytes &&
           (n = file.read(piece, std::min<qint64>(qint64(sizeof piece), maxBytes + 1 - bytes.size()))) > 0)
        bytes.append(piece, qsizetype(n));
    // A failed read also ends the loop, so it is told apart from the end of the file here, before
    // the size test. Both failures clear bytes: the caller never gets part of a file.
    if (n < 0 || file.error() != QFileDevice::NoError) {
        error = FileError("Cannot read file \"%1\". %2", path, file.errorString());
        bytes.clear();
        return false;
    }
    if (bytes.size() > maxBytes) {
        error = FileError("Cannot read file \"%1\". %2", path, TooLarge(maxBytes));
        bytes.clear();
        return false;
    }
    return true;
}

} // namespace

#ifdef Q_OS_WIN

bool ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray& bytes, QString& error)
{
    bytes.clear();
    // QFileInfo looks through a link to its target, so a link to a regular file passes these tests
    // and a link to nothing counts as missing.
    const QFileInfo info(path);
    if (!info.exists()) {
        error = FileError("Cannot open file \"%1\". %2", path, Tr("It does not exist."));
        return false;
    }
    if (!info.isFile()) {
        error = FileError("Cannot open file \"%1\". %2", path, info.isDir() ? Tr("It is a folder.") : NotRegular());
        return false;
    }
    // An early refusal that spares the read. ReadCapped counts again, since the file may grow
    // between this test and the last read.
    if (info.size() > maxBytes) {
        error = FileError("Cannot read file \"%1\". %2", path, TooLarge(maxBytes));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = FileError("Cannot open file \"%1\". %2", path, file.errorString());
        return false;
    }
    return ReadCapped(file, path, maxBytes, bytes, error);
}

// The caller sets the file name and passes the object unopened; on success it is left open and the
// caller closes it.
bool OpenNoFollow(QFile& file, bool append, QString& error, bool /*privateFile: the profile's own ACL*/)
{
    const QString path = file.fileName();
    const QFileInfo info(path);
    // Tested before exists(), which follows links: a link to a missing target would otherwise look
    // like a free name, and opening it would create the target.
    if (info.isSymLink() || info.isJunction()) {
        error = FileError("Cannot create file \"%1\". %2", path, IsALink());
        return false;
    }
    if (info.exists() && !info.isFile()) {
        error = FileError("Cannot create file \"%1\". %2", path, NotRegular());
        return false;
    }
    const QIODevice::OpenMode mode = append ? QIODevice::WriteOnly | QIODevice::Append
                                            : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!file.open(mode)) {
        error = FileError("Cannot create file \"%1\". %2", path, file.errorString());
        return false;
    }
    return true;
}

bool IsLinkAt(const QString& path)
{
    const QFileInfo info(path);
    return info.isSymLink() || info.isJunction();
}

bool ReplaceFileNoFollow(const QString& path, const QByteArray& bytes, QString& error,
                         bool /*privateFile: the profile's own ACL*/)
{
    // Also used further down to decide whether there is an old file to rewrite when no temporary
    // file can be made.
    const QFileInfo info(path);
    if (IsLinkAt(path)) {
        error = FileError("Cannot create file \"%1\". %2", path, IsALink());
        return false;
    }
    if (info.exists() && !info.isFile()) {
        error = FileError("Cannot create file \"%1\". %2", path, NotRegular());
        return false;
    }
    QSaveFile file(path);
    // Without the fallback, open() fails when no temporary file can be created instead of quietly
    // writing to the target. The branch below then decides what happens.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // The folder takes no new file: an existing file is rewritten where it stands.
        if (!info.isFile()) {
            error = FileError("Cannot create file \"%1\". %2", path, file.errorString());
            return false;
        }
        QFile in(path);
        // ReadWrite does not empty the file on opening, as WriteOnly alone would, so the old
        // content is still there until the first write succeeds.
        if (!in.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            error = FileError("Cannot create file \"%1\". %2", path, in.errorString());
            return false;
        }
        // The resize cuts off what is left of a longer old file: 60 new bytes over 100 old ones
        // leave 40 stale bytes until then. It comes after the write, so a write that fails at once
        // has cut nothing.
        if (!WriteAll(in, bytes) || !in.resize(bytes.size()) || !in.flush()) {
            error = FileError("Cannot write file \"%1\". %2", path, in.errorString());
            return false;
        }
        return true;
    }
    // The target changes only in commit(), which moves the finished temporary file over the name.
    // A short write skips commit(), and cancelWriting() drops the temporary file.
    if (!WriteAll(file, bytes) || !file.commit()) {
        error = FileError("Cannot write file \"%1\". %2", path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

bool MakePrivateFolder(const QString& folder, bool /*tighten: the profile's own ACL*/, QString& error)
{
    const QFileInfo info(folder);
    // A missing folder passes, as exists() is false for it; mkpath() below then creates it, and
    // also succeeds when the folder is already there.
    if (info.isSymLink() || info.isJunction() || (info.exists() && !info.isDir())) {
        error = FileError("Cannot use the folder \"%1\". %2", folder, Tr("It is a link or not a folder."));
        return false;
    }
    if (!QDir().mkpath(folder)) {
        error = FileError("Cannot create the folder \"%1\". %2", folder, Tr("The system refused it."));
        return false;
    }
    return true;
}

#else

bool ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray& bytes, QString& error)
{
    bytes.clear();
    // Non-blocking: opening a FIFO with no writer would otherwise wait for ever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const QString reason = errno == ENOENT ? Tr("It does not exist.") : QString::fromLocal8Bit(std::strerror(errno));
        error = FileError("Cannot open file \"%1\". %2", path, reason);
        return false;
    }
    // The checks go to the open descriptor, not the path, so they hold for the very file that is
    // read even if the name is changed meanwhile. The zeroed struct makes S_ISDIR false when fstat
    // fails, which then reports "not a regular file".
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool dir = S_ISDIR(st.st_mode);
        ::close(fd);
        error = FileError("Cannot open file \"%1\". %2", path, dir ? Tr("It is a folder.") : NotRegular());
        return false;
    }
    // Some files, such as those under /proc on Linux, report size 0 yet hold data; they pass here
    // and are limited by ReadCapped.
    if (st.st_size > maxBytes) {
        ::close(fd);
        error = FileError("Cannot read file \"%1\". %2", path, TooLarge(maxBytes));
        return false;
    }
    QFile file;
    // From a successful open on, AutoCloseHandle makes the QFile close the descriptor. Until then
    // it belongs to this function, so each earlier exit closes it by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = FileError("Cannot open file \"%1\". %2", path, file.errorString());
        return false;
    }
    return ReadCapped(file, path, maxBytes, bytes, error);
}

bool OpenNoFollow(QFile& file, bool append, QString& error, bool privateFile)
{
    const QString path = file.fileName();
    // O_NONBLOCK: a FIFO planted at the name must not hold the program; it is refused below.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
    // The mode counts only when the call creates the file, and the umask is taken off it: 0666
    // with umask 022 gives 0644. An existing file keeps its rights, even with privateFile.
    const int fd = ::open(QFile::encodeName(path).constData(), flags, privateFile ? 0600 : 0666);
    if (fd < 0) {
        const QString reason = errno == ELOOP ? IsALink() : QString::fromLocal8Bit(std::strerror(errno));
        error = FileError("Cannot create file \"%1\". %2", path, reason);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = FileError("Cannot create file \"%1\". %2", path, NotRegular());
        return false;
    }
    // Emptied only now that it is known to be a regular file of ours to write.
    if (!append && ::ftruncate(fd, 0) != 0) {
        // The reason is taken before close(), which may overwrite errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        error = FileError("Cannot write file \"%1\". %2", path, reason);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const QIODevice::OpenMode mode = append ? QIODevice::WriteOnly | QIODevice::Append : QIODevice::WriteOnly;
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = FileError("Cannot create file \"%1\". %2", path, file.errorString());
        return false;
    }
    return true;
}

bool IsLinkAt(const QString& path)
{
    struct stat st {};
    // lstat describes the link itself where stat would describe its target. A name that cannot be
    // looked up, a missing one included, gives false.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

QString Reason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool WriteFd(int fd, const QByteArray& bytes)
{
    // A write may take fewer bytes than offered: if 60 of 100 are taken, the next call offers the
    // 40 from offset 60. EINTR before any byte was taken is retried; a result of 0 counts as
    // failure, so the loop cannot spin.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The existing file rewritten where it stands, for a folder that takes no new file; never through a link.
bool WriteInPlace(const QString& path, const QByteArray& bytes, QString& error)
{
    // Not truncated on opening: a write that fails at once leaves the old content.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    // O_CREAT is not among the flags, so a file that has vanished since the caller's lstat is an
    // error here, not a new file. errno has a meaning only when open itself failed, hence the test
    // on fd before it is read.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const QString reason = fd < 0 ? (errno == ELOOP ? IsALink() : Reason()) : NotRegular();
        if (fd >= 0)
            ::close(fd);
        error = FileError("Cannot create file \"%1\". %2", path, reason);
        return false;
    }
    // The order matters: the new bytes go in first, then ftruncate drops the tail of a longer old
    // file, then fsync sends both to disk. The chain stops at the first failure, so errno still
    // tells of that call when Reason() reads it.
    const bool ok = WriteFd(fd, bytes) && ::ftruncate(fd, off_t(bytes.size())) == 0 && ::fsync(fd) == 0;
    const QString reason = Reason();
    ::close(fd);
    if (!ok)
        error = FileError("Cannot write file \"%1\". %2", path, reason);
    return ok;
}

} // namespace

bool ReplaceFileNoFollow(const QString& path, const QByteArray& bytes, QString& error, bool privateFile)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat old {};
    // The type and rights found here serve three later steps: refusing links and special files,
    // allowing the rewrite in place, and copying the old rights to the new file.
    const bool exists = ::lstat(name.constData(), &old) == 0;
    if (exists && S_ISLNK(old.st_mode)) {
        error = FileError("Cannot create file \"%1\". %2", path, IsALink());
        return false;
    }
    if (exists && !S_ISREG(old.st_mode)) {
        error = FileError("Cannot create file \"%1\". %2", path, NotRegular());
        return false;
    }
    // A fresh name beside the target, created exclusively (never an existing file or link); the rename
    // then replaces whatever stands at the name itself, a link planted meanwhile included.
    const QFileInfo info(path);
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // The temporary file sits in the target's own folder because rename() works only within
        // one file system. arg() applies to the last literal alone, so a "%1" in the file name is
        // not replaced.
        temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                 QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate64(), 0, 36));
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateFile ? 0600 : 0666);
        // Only a name already taken is worth another random one; any other error would come back
        // each time.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        // errno is still that of the last open. These three errors mean the folder or file system
        // refuses new files, though the existing file may still be writable; others, such as a
        // full disk, are reported.
        if (exists && (errno == EACCES || errno == EPERM || errno == EROFS))
            return WriteInPlace(path, bytes, error);
        error = FileError("Cannot create file \"%1\". %2", path, Reason());
        return false;
    }
    // The rename puts a new file at the name, so the old rights must be copied first: an old 0644
    // stays 0644 although the temporary file began as 0600. fchmod ignores the umask, and the mask
    // 07777 leaves out the file-type bits.
    bool ok = !exists || ::fchmod(fd, old.st_mode & 07777) == 0;
    // fsync comes before the rename, so the name does not come to point to content that has not
    // yet reached the disk.
    ok = ok && WriteFd(fd, bytes) && ::fsync(fd) == 0;
    QString reason = Reason();
    // close() stands on the left so that it runs even after a failure; its own error also stops
    // the rename.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.constData(), name.constData()) != 0) {
        reason = Reason();
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.constData());
        error = FileError("Cannot write file \"%1\". %2", path, reason);
    }
    return ok;
}

bool MakePrivateFolder(const QString& folder, bool tighten, QString& error)
{
    // cleanPath drops a trailing slash. With "name/" the system would follow a link at name
    // despite O_NOFOLLOW below.
    const QByteArray name = QFile::encodeName(QDir::cleanPath(folder));
    const QString parent = QFileInfo(QDir::cleanPath(folder)).absolutePath();
    // Folders above get the usual rights; only the last one is made with 0700. A caller that wants
    // a parent private too must make it with a call of its own, first.
    if (!QDir().mkpath(parent)) {
        error = FileError("Cannot create the folder \"%1\". %2", parent, Tr("The system refused it."));
        return false;
    }
    // EEXIST is no failure yet: whatever holds the name is examined through the descriptor below.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        error = FileError("Cannot create the folder \"%1\". %2", folder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Opened without following a link, so the checks and the change of rights apply to what is there.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Systems differ in the error for a link opened with both O_DIRECTORY and O_NOFOLLOW, so
        // both codes give the same message.
        const QString reason = errno == ELOOP || errno == ENOTDIR ? Tr("It is a link or not a folder.")
                                                                   : QString::fromLocal8Bit(std::strerror(errno));
        error = FileError("Cannot use the folder \"%1\". %2", folder, reason);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    // The owner is checked before the rights are touched. With tighten, a folder of mode 0755 has
    // 055 left under the mask 077 and is set to 0700; one already at 0700 is not changed.
    if (ok && st.st_uid != ::geteuid()) {
        error = FileError("Cannot use the folder \"%1\". %2", folder, Tr("It belongs to another user."));
        ok = false;
    } else if (ok && tighten && (st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        error = FileError("Cannot use the folder \"%1\". %2", folder, QString::fromLocal8Bit(std::strerror(errno)));
        ok = false;
    }
    ::close(fd);
    return ok;
}

#endif

bool ReadFileBytes(const QString& path, QByteArray& bytes, QString& error)
{
    bytes.clear();
    // A missing file returns true with error untouched, which lets the caller take an empty error
    // as success. exists() follows links, so a link to nothing also reads as empty.
    if (!QFileInfo::exists(path))
        return true;
    // A regular file under the cap only: a device or a FIFO at the name must neither fill memory nor
    // hold the program.
    return ReadRegularFile(path, KMaxConfigFileBytes, bytes, error);
}

bool WriteFileBytes(const QString& path, const QByteArray& bytes, QString& error)
{
    // The true asks for owner-only rights, which matter only for a new file; an existing one keeps
    // its own.
    return ReplaceFileNoFollow(path, bytes, error, true);
}
