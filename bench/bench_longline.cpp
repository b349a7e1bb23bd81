// Memory of the command exchange while a board sends a line that never ends (and then huge lines).
// Goal: the process grows by no more than a few MB however much arrives, since a received line is cut
// at its cap and the rest up to the line end is dropped.

#include "main/UCommandText.h"
#include "main/UReaderLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace {
constexpr qint64 KFloodBytes = qint64(256) << 20;

long MaxRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Writes count bytes of 'A' (with a line end after every lineBytes when lineBytes > 0).
void Flood(int master, qint64 count, qint64 lineBytes)
{
    QByteArray chunk(64 * 1024, 'A');
    qint64 sent = 0;
    qint64 inLine = 0;
    while (sent < count) {
        QByteArray piece = chunk;
        if (lineBytes > 0 && inLine + piece.size() >= lineBytes) {
            piece = QByteArray(int(lineBytes - inLine), 'A') + "\r\n";
            inLine = 0;
        } else {
            inLine += piece.size();
        }
        qsizetype done = 0;
        while (done < piece.size()) {
            const ssize_t n = ::write(master, piece.constData() + done, size_t(piece.size() - done));
            if (n > 0)
                done += n;
            else
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        sent += piece.size();
    }
    for (int i = 0; i < 100; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    int master = -1;
    int slave = -1;
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "cannot open a pty\n");
        return 1;
    }
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    TReaderLink link;
    qint64 logged = 0;
    QObject::connect(&link, &TReaderLink::logLine, [&](const QString& text) { logged += text.size(); });
    link.SetupPort(QString::fromLocal8Bit(name), 115200);
    if (!link.Open()) {
        std::fprintf(stderr, "cannot open %s\n", name);
        return 1;
    }
    const long before = MaxRssKb();
    QElapsedTimer clock;
    clock.start();
    Flood(master, KFloodBytes, 0);
    const long afterEndless = MaxRssKb();
    std::printf("%lld MB in one line without end: peak RSS grew by %ld KB in %lld ms (line cap %lld bytes)\n",
                KFloodBytes >> 20, afterEndless - before, clock.elapsed(), qint64(KMaxReceivedLineBytes));
    clock.restart();
    Flood(master, KFloodBytes, qint64(1) << 20);
    const long afterLines = MaxRssKb();
    std::printf("%lld MB in 1 MB lines: peak RSS grew by %ld KB more in %lld ms; %lld characters logged\n",
                KFloodBytes >> 20, afterLines - afterEndless, clock.elapsed(), logged);
    std::printf("goal: growth under 16384 KB each\n");
    link.Close();
    ::close(slave);
    ::close(master);
    return afterLines - before < 16384 ? 0 : 1;
}
