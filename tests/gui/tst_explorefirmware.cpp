// The firmware window explored under seeded faults: downloads of small images into a simulated board
// whose every line and frame may draw a fault from a seed (acknowledgements missing, wrong or lost, a
// board that goes mute or is swapped mid-download, and the line faults before the boot loader starts),
// some of them aborted part-way. "Communication failure" gets the safe answer (Cancel). The claims,
// checked against what the board holds:
// - "Download successfully completed" only when the board on the fixture holds the whole image;
// - "the board's firmware was not changed" only when no erase or page reached a board and the flash is
//   as it was; "Nothing was sent" only when nothing reached it;
// - Download is never enabled while an acknowledgement is awaited.
// A failure names its seed and the steps so far (ExploreRig.h tells how to replay it).

#include "ExploreRig.h"
#include "OwnSettings.h"

#include "firmware/ui/UDFU.h"
#include "tests/common/USimThread.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <random>

namespace {

constexpr int KSteps = 4;
constexpr double KRate = 0.06;

// The built-in image's lines.
QStringList BuiltInLines()
{
    QFile f(QStringLiteral(":/firmware/FIRMWARE_ZOR100.hex"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// The bytes an image puts where, read from its records as a board's referee reads them (data and
// extended linear address records only).
QList<QPair<int, QByteArray>> ImageBytes(const QStringList& lines)
{
    QList<QPair<int, QByteArray>> runs;
    int upper = 0;
    for (const QString& line : lines) {
        const QByteArray record = QByteArray::fromHex(line.mid(1).toLatin1());
        if (record.size() < 5)
            continue;
        const int count = quint8(record[0]);
        const int type = quint8(record[3]);
        if (type == 4 && count == 2)
            upper = (quint8(record[4]) << 8 | quint8(record[5])) << 16;
        else if (type == 0)
            runs.append({upper + (quint8(record[1]) << 8 | quint8(record[2])), record.mid(4, count)});
    }
    return runs;
}

} // namespace

class TestExploreFirmware : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

    // An image of the built-in one's first records: the address, the records up to the tag, then extra
    // 128-byte records, and the end.
    QString WriteImage(int extra, QStringList& lines)
    {
        const QStringList all = BuiltInLines();
        lines = all.mid(0, 4) + all.mid(4, extra);
        lines << all.last();
        const QString path = FDir.filePath(QStringLiteral("ZOR_explore_%1.hex").arg(extra));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        f.write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1());
        return path;
    }

    // The window on the simulated board's port, shown.
    static std::unique_ptr<TFormDFU> ShownForm(TSimThread& sim)
    {
        auto form = std::make_unique<TFormDFU>();
        form->SetMainPort(sim.SlavePath(), 9600);
        form->show();
        return form;
    }
    static void ChooseFile(TFormDFU& form, const QString& path)
    {
        auto* list = form.findChild<QComboBox*>(QStringLiteral("EditSelectFile"));
        list->setCurrentIndex(list->count() - 1);
        form.findChild<QLineEdit*>(QStringLiteral("EditBrowseFile"))->setText(path);
    }

private slots:
    void initTestCase() { QVERIFY(UseOwnSettingsFolder(FDir)); }

    void explore_data() { AddSeedRows({31, 32, 33, 34}); }
    void explore()
    {
        QFETCH(quint64, seed);
        const int stepCount = ExploreSteps(KSteps);
        // Touched in the simulator's thread only (through sim.Run), and kept beyond the simulator.
        TExploreFaults faults(seed, KRate);
        TSimThread sim;
        QVERIFY2(sim.IsOpen(), qPrintable(sim.Error()));
        sim.Run([&](TSimServer& server) { faults.Attach(server); });
        auto form = ShownForm(sim);
        auto* bar = form->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
        auto* download = form->findChild<QPushButton*>(QStringLiteral("btnDownload"));
        QVERIFY(bar && download);

        // An acknowledgement is awaited from a frame's line in the log until the byte's line. Looked at
        // while the pages are written; around them see downloadLiveWhileTheBootLoaderIsEntered.
        bool awaiting = false;
        QString lastFrame; // the last frame's line and, once it came, its answer's
        TSendWatch watch([&] { return awaiting && form->Loader().Busy(); });
        watch.Add(download);
        QObject::connect(&form->Loader(), &TBootLoader::logLine, watch.Context(), [&](const QString& line) {
            awaiting = line.startsWith(QLatin1String("> "));
            if (awaiting)
                lastFrame = line;
            else if (line.startsWith(QLatin1String("< ")))
                lastFrame += QLatin1Char(' ') + line;
            watch.Look(line.left(8));
        });
        int leftUnconfirmed = 0;

        std::mt19937_64 random(seed);
        QStringList steps;
        int checked = 0;
        for (int step = 0; step < stepCount; ++step) {
            QStringList image;
            const int extra = 1 + Below(random, 6);
            const QString path = WriteImage(extra, image);
            QVERIFY(!path.isEmpty());
            ChooseFile(*form, path);

            // Abort at a page now and then: the question is answered Yes.
            const int abortAt = Below(random, 3) == 0 ? 1 + Below(random, extra + 1) : -1;
            const QMetaObject::Connection abort =
                QObject::connect(bar, &QProgressBar::valueChanged, form.get(), [&, abortAt](int value) {
                    if (value != abortAt || !form->Loader().Busy() || form->Loader().CancelRequested())
                        return;
                    UDialogs::ExpectMessage(QStringLiteral("Are you sure to abort ?"), UDialogs::TMsgType::Confirmation,
                                            UDialogs::TMsgButtons::YesNo, UDialogs::TMsgResult::Yes);
                    ClickShown(*form, "btnCancel");
                });

            QByteArray flashBefore;
            int boardBefore = 0;
            qsizetype receivedBefore = 0;
            qsizetype framesBefore = 0;
            sim.Run([&](TSimServer& s) {
                flashBefore = s.Board().Flash();
                boardBefore = s.BoardSerial();
                receivedBefore = faults.received.size();
                framesBefore = faults.frames.size();
            });
            steps << QStringLiteral("download %1 records%2")
                         .arg(extra + 3)
                         .arg(abortAt > 0 ? QStringLiteral(", abort at %1").arg(abortAt) : QString());
            ClickShown(*form, "btnDownload");
            QObject::disconnect(abort);
            TShownBoxes boxes = TShownBoxes::Take();
            UDialogs::TakeFailures(); // boxes nobody expected were answered safely

            QByteArray flash;
            bool same = false;
            bool lineMode = false;
            QList<QByteArray> reached;       // lines and frames
            QList<QByteArray> framesReached; // frames a boot loader took
            QStringList schedule;
            sim.Run([&](TSimServer& s) {
                flash = s.Board().Flash();
                same = s.BoardSerial() == boardBefore && s.BoardPresent();
                lineMode = s.Board().Mode() == TSimBoard::EMode::Line;
                reached = faults.received.mid(receivedBefore);
                framesReached = faults.frames.mid(framesBefore);
                schedule = faults.schedule;
            });
            auto context = [&] {
                QStringList heads; // what reached the board during the step: lines, and frames by their code
                for (const QByteArray& r : reached)
                    heads << (r.isEmpty() || quint8(r[0]) < 0x80 ? QString::fromLatin1(r.left(8))
                                                                 : QString::fromLatin1(r.left(1).toHex().toUpper()));
                return ExploreContext(seed, stepCount, steps, schedule, boxes) + QStringLiteral("\nreached: ") +
                       heads.join(u' ');
            };
            auto reachedFrame = [&](quint8 code) {
                return std::any_of(framesReached.begin(), framesReached.end(),
                                   [code](const QByteArray& f) { return !f.isEmpty() && quint8(f[0]) == code; });
            };

            // A success after a leave frame the board did not confirm (no answer, or another byte) is
            // leaveUnconfirmedCalledSuccess: counted, not failed here, so the run goes on to find others.
            const bool leaveUnconfirmed =
                lastFrame.startsWith(QLatin1String("> EA")) && !lastFrame.contains(QLatin1String("< EB"));
            if (boxes.Has(QStringLiteral("Download successfully completed")) && leaveUnconfirmed) {
                ++leftUnconfirmed;
            } else if (boxes.Has(QStringLiteral("Download successfully completed"))) {
                ++checked;
                QStringList missing;
                for (const auto& [address, bytes] : ImageBytes(image))
                    if (flash.mid(address, int(bytes.size())) != bytes)
                        missing << QStringLiteral("%1").arg(address, 0, 16);
                QVERIFY2(missing.isEmpty() && lineMode,
                         qPrintable(QStringLiteral("\"Download successfully completed\", but the board %1")
                                        .arg(missing.isEmpty() ? QStringLiteral("stayed in its boot loader")
                                                               : QStringLiteral("lacks the bytes at ") +
                                                                     missing.join(u' ')) +
                                    context()));
            }
            if (boxes.HasPart(QStringLiteral("the board's firmware was not changed"))) {
                ++checked;
                QVERIFY2(!reachedFrame(0xE2) && !reachedFrame(0xE6) && (!same || flash == flashBefore),
                         qPrintable(QStringLiteral("\"the firmware was not changed\", but an erase or a page reached "
                                                   "the board") +
                                    context()));
            }
            if (boxes.HasPart(QStringLiteral("Nothing was sent")))
                QVERIFY2(reached.isEmpty(), qPrintable(QStringLiteral("\"Nothing was sent\", but %1 lines or frames "
                                                                      "reached the board")
                                                           .arg(reached.size()) +
                                                       context()));
            const QStringList breaches = watch.TakeBreaches();
            QVERIFY2(breaches.isEmpty(), qPrintable(breaches.join(u'\n') + context()));
        }
        int exchanges = 0;
        int drawn = 0;
        sim.Run([&](TSimServer&) {
            exchanges = faults.plan.Exchanges();
            drawn = faults.plan.FaultsDrawn();
        });
        QVERIFY(exchanges > stepCount);
        qInfo("seed %llu: %d claims checked against the board, %d faults, %d successes after an unconfirmed leave",
              static_cast<unsigned long long>(seed), checked, drawn, leftUnconfirmed);
    }

    // While the boot loader is entered and erased (before the pages) the window waits for its
    // acknowledgements as it does during the pages: Download must not look clickable then either.
    void downloadLiveWhileTheBootLoaderIsEntered()
    {
        TSimThread sim;
        QVERIFY2(sim.IsOpen(), qPrintable(sim.Error()));
        QStringList image;
        const auto owned = ShownForm(sim);
        TFormDFU& form = *owned;
        ChooseFile(form, WriteImage(1, image));
        auto* download = form.findChild<QPushButton*>(QStringLiteral("btnDownload"));
        QStringList live;
        QObject::connect(&form.Loader(), &TBootLoader::logLine, download, [&](const QString& line) {
            if (line.startsWith(QLatin1String("> ")) && download->isEnabled())
                live << line.left(5);
        });
        UDialogs::ExpectMessage(QStringLiteral("Download successfully completed"), UDialogs::TMsgType::Information,
                                UDialogs::TMsgButtons::OK, UDialogs::TMsgResult::OK);
        QVERIFY(ClickShown(form, "btnDownload"));
        const QStringList failures = UDialogs::TakeFailures();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
        QVERIFY2(live.isEmpty(), qPrintable(live.join(u' ')));
    }

    // Found by seeds 120, 131, 135 and 153: the board does not answer the leave frame (gone mute at the end
    // of the download, or taken off) or answers it with another byte, and the window says the download
    // completed, though the board never confirmed that it left its boot loader: the board on the fixture
    // may not run the image at all.
    void leaveUnconfirmedCalledSuccess()
    {
        TSimThread sim;
        QVERIFY2(sim.IsOpen(), qPrintable(sim.Error()));
        TSimFrameFault mute;
        mute.kind = TSimFrameFault::MissingAck;
        mute.code = 0xEA;
        mute.index = 1;
        mute.always = true;
        sim.AddFrameFault(mute);
        QStringList image;
        const auto owned = ShownForm(sim);
        TFormDFU& form = *owned;
        ChooseFile(form, WriteImage(1, image));
        QVERIFY(ClickShown(form, "btnDownload"));
        const TShownBoxes boxes = TShownBoxes::Take();
        UDialogs::TakeFailures();
        bool inBootLoader = false;
        sim.Board([&](TSimBoard& b) { inBootLoader = b.Mode() == TSimBoard::EMode::BootLoader; });
        QVERIFY(inBootLoader);
        QEXPECT_FAIL("", "the leave frame's answer is not part of a download's outcome", Continue);
        QVERIFY2(!boxes.Has(QStringLiteral("Download successfully completed")), qPrintable(boxes.Text()));
    }
};

QTEST_MAIN(TestExploreFirmware)
#include "tst_explorefirmware.moc"
