// Screenshots of every window for the user's guide, made on the real program wired to a simulated
// board. Run by scripts/screenshots (under Xvfb, once per scale factor), and on Windows (under Wine) by
// scripts/screenshots-windows, where the board sits behind a pair of COM ports wired outside the program
// (ZOR_TEST_COM_PAIRS, see sim/USimSerialServer.h).
//
//   zor-screenshots OUTPUT_DIR SUFFIX     e.g. zor-screenshots docs/screenshots @2x

#include "firmware/ui/UDFU.h"
#include "main/ui/UApplication.h"
#include "main/ui/UComm.h"
#include "main/ui/UDialogs.h"
#include "main/ui/UMain.h"
#include "main/ui/UProgram.h"
#include "sam/ui/UPICCKey.h"
#include "sam/ui/USetHostKey.h"
#include "version/ui/UAbout.h"

#if defined(Q_OS_WIN)
#include "sim/USimSerialServer.h"
using TShotBoardServer = TSimSerialServer;
#else
#include "sim/USimPtyServer.h"
using TShotBoardServer = TSimPtyServer;
#endif

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>
#include <chrono>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

// Long enough for the simulated board's replies to arrive and a window to paint.
constexpr auto KSettle = 400ms;
// The key-entry window reads the entry half a second after its number was chosen.
constexpr auto KKeyEntryRead = 900ms;

// Lets the program and the simulated board run for a while.
void Settle(std::chrono::milliseconds duration = KSettle)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// With fewColors the image is stored with a palette of 256 colours: a window of text and flat colours
// loses nothing visible and the file shrinks to about half.
bool Save(QWidget& w, const QString& dir, const QString& name, const QString& suffix, bool fewColors = false)
{
    w.show();
    w.raise();
    Settle();
    const QString path = dir + QLatin1Char('/') + name + suffix + QStringLiteral(".png");
    QImage image = w.grab().toImage();
    if (fewColors)
        image = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    if (!image.save(path, "PNG", 0)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

template <class T>
T* Child(QWidget& parent, const char* name)
{
    T* child = parent.findChild<T*>(QLatin1String(name));
    if (!child)
        std::fprintf(stderr, "no control %s\n", name);
    return child;
}

} // namespace

int main(int argc, char* argv[])
{
    // Settings of a fresh user, never the real ones.
    QStandardPaths::setTestModeEnabled(true);
    TApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: zor-screenshots OUTPUT_DIR SUFFIX\n");
        return 1;
    }
    const QString dir = args.at(1);
    const QString suffix = args.at(2);
    QDir().mkpath(dir);

    TShotBoardServer sim;
    QString error;
    if (!sim.Open(&error)) {
        std::fprintf(stderr, "simulated board: %s\n", qPrintable(error));
        return 1;
    }
    // A board with two configured entries, so the pages show something real.
    sim.Board().SetEntry(1, QByteArray::fromHex("0101F51234010A00020202001001"));
    sim.Board().SetEntry(2, QByteArray::fromHex("0100A1B2C3020B01010100200003"));
    sim.Board().SetHostAuthFlags(0x01);

    TProgram::TOptions options;
    options.runSoftwareUpdate = [](bool) {};
    TProgram program(options);
    TFormMain& main = program.FormMain();
    bool ok = Save(main, dir, QStringLiteral("start"), suffix);

    // Connect and read the entries, answering the question as a technician would.
    UDialogs::SetTestMode(true);
    UDialogs::ExpectMessage(QStringLiteral("Connected to %1\rRead settings from ZOR ?").arg(sim.SlavePath()),
                            UDialogs::TMsgType::Confirmation, UDialogs::TMsgButtons::YesNo, UDialogs::TMsgResult::Yes);
    if (auto* port = Child<QComboBox>(main, "EditPort"))
        port->setEditText(sim.SlavePath());
    if (auto* connect = Child<QPushButton>(main, "btnConnect"))
        connect->click();
    ok = Save(main, dir, QStringLiteral("main"), suffix) && ok;

    // Two fields edited since the read, then compared with the board.
    if (auto* samKey = Child<QLineEdit>(main, "EditSAMKeyNo1"))
        samKey->setText(QStringLiteral("11"));
    if (auto* aid = Child<QLineEdit>(main, "EditAID2"))
        aid->setText(QStringLiteral("A1B2C4"));
    if (auto* compare = Child<QPushButton>(main, "btnCompare"))
        compare->click();
    if (auto* compareDlg = Child<QDialog>(main, "FormCompare")) {
        ok = Save(*compareDlg, dir, QStringLiteral("compare"), suffix, true) && ok;
        compareDlg->hide();
    } else {
        ok = false;
    }

    TFormComm& comm = program.FormComm();
    ok = Save(comm, dir, QStringLiteral("comm"), suffix) && ok;
    comm.hide();

    TFormSetHostKey& host = program.FormSetHostKey();
    ok = Save(host, dir, QStringLiteral("sethostkey"), suffix) && ok;
    host.hide();

    TFormPICCKey& keys = program.FormPICCKey();
    keys.show();
    if (auto* keyNo = Child<QComboBox>(keys, "EditKeyNo"))
        keyNo->setCurrentIndex(1);
    Settle(KKeyEntryRead);
    ok = Save(keys, dir, QStringLiteral("picckey"), suffix) && ok;
    keys.hide();

    ok = Save(program.FormDFU(), dir, QStringLiteral("dfu"), suffix) && ok;
    program.FormDFU().hide();

    ok = Save(program.FormAbout(), dir, QStringLiteral("about"), suffix) && ok;
    program.FormAbout().hide();

    // The two edits above are not kept.
    UDialogs::ExpectMessage(QStringLiteral("Save changes to Untitled?"), UDialogs::TMsgType::Confirmation,
                            UDialogs::TMsgButtons::YesNoCancel, UDialogs::TMsgResult::No);
    main.close();
    const QStringList failures = UDialogs::TakeFailures();
    for (const QString& f : failures)
        std::fprintf(stderr, "%s\n", qPrintable(f));
    return ok && failures.isEmpty() ? 0 : 1;
}
