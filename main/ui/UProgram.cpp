#include "main/ui/UProgram.h"

#include "config/USettingsFile.h"
#include "firmware/ui/UDFU.h"
#include "main/UBoardSession.h"
#include "main/ui/UComm.h"
#include "main/ui/UConfirmDlg.h"
#include "main/ui/UFirstPaint.h"
#include "main/ui/UMain.h"
#include "sam/ui/UPICCKey.h"
#include "sam/ui/USetHostKey.h"
#include "version/UVersionInfo.h"
#include "version/UVersionUpdate.h"
#include "version/ui/UAbout.h"

#include "ZorVersion.h"

#include <QApplication>

namespace {
void ShowNonModal(QWidget* w)
{
    w->show();
    w->raise();
    w->activateWindow();
}
} // namespace

TProgram::TProgram() : TProgram(TOptions{}) {}

TProgram::TProgram(TOptions options)
{
    QApplication::setApplicationName(QStringLiteral(ZOR_PRODUCT_NAME));
    QApplication::setOrganizationName(QStringLiteral(ZOR_COMPANY_NAME));
    QApplication::setApplicationVersion(QStringLiteral(ZOR_FILE_VERSION));
    // The main window ends the program when it closes, even while other windows are shown.
    QApplication::setQuitOnLastWindowClosed(false);

    LoadRecommendedVersions();

    FSession = std::make_unique<TBoardSession>();
    // The firmware window comes first: the main window hands it the settings while it starts.
    FFormDFU = std::make_unique<TFormDFU>(TFormDFU::TImageCheck::Later);

    TFormMainPeers peers;
    peers.getDfuSettings = [this](const TSettingsFile& s) { FFormDFU->GetSettings(s); };
    peers.putDfuSettings = [this](TSettingsFile& s) { FFormDFU->PutSettings(s); };
    peers.runFirmwareWindow = [this](const QString& port, int baud) {
        FFormDFU->SetMainPort(port, baud);
        FFormDFU->exec();
    };
    peers.showAbout = [this] {
        if (FFormAbout)
            FFormAbout->exec();
    };
    peers.showSetHostKey = [this] {
        if (FFormSetHostKey)
            ShowNonModal(FFormSetHostKey.get());
    };
    peers.commWindow = [this]() -> QWidget* { return FFormComm.get(); };
    peers.runSoftwareUpdate = std::move(options.runSoftwareUpdate);

    FFormMain = std::make_unique<TFormMain>(*FSession, std::move(peers));
    // An installer downloaded by an earlier run has done its work by now. The temporary folder can be a
    // long one to walk: the window shows first.
    RunAfterFirstPaint(FFormMain.get(), [] { RemoveOldDownloadFolders(ProgramName()); });
    // The built-in image is checked at every start, once the window is up: a broken one is told then.
    RunAfterFirstPaint(FFormMain.get(), [this] { FFormDFU->CheckBuiltInImage(); });
    TReaderLink* link = &FSession->Link();
    TReplyRouter* router = &FSession->Router();
    FFormSetHostKey = std::make_unique<TFormSetHostKey>(link);
    FFormAbout = std::make_unique<TFormAbout>();
    // No command shows the confirmation dialog yet; like every window it is made once, here.
    FFormConfirmDlg = std::make_unique<TFormConfirmDlg>();
    FFormComm = std::make_unique<TFormComm>();
    FFormPICCKey = std::make_unique<TFormPICCKey>(link);

    QObject::connect(link, &TReaderLink::logLine, FFormComm.get(), &TFormComm::AppendLog);
    QObject::connect(FFormComm.get(), &TFormComm::commandEntered, link,
                     [link](const QString& cmd) { link->SendCommand(cmd); });
    QObject::connect(link, &TReaderLink::openChanged, FFormComm.get(), &TFormComm::SetConnected);
    FFormComm->SetConnected(link->IsOpen());
    QObject::connect(router, &TReplyRouter::hostAuthFlagsReceived, FFormSetHostKey.get(),
                     &TFormSetHostKey::SetAuthFlags);
    QObject::connect(router, &TReplyRouter::samStatusReceived, FFormSetHostKey.get(), &TFormSetHostKey::SetStatus);
    QObject::connect(FFormSetHostKey.get(), &TFormSetHostKey::picckeyRequested, FFormPICCKey.get(),
                     [this] { ShowNonModal(FFormPICCKey.get()); });
    QObject::connect(FFormMain.get(), &TFormMain::formClosed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

TProgram::~TProgram()
{
    // Released in the reverse order of creation: the windows that use the link go before the session.
    FFormPICCKey.reset();
    FFormComm.reset();
    FFormConfirmDlg.reset();
    FFormAbout.reset();
    FFormSetHostKey.reset();
    FFormMain.reset();
    FFormDFU.reset();
    FSession.reset();
}

int TProgram::Run()
{
    FFormMain->show();
    return QApplication::exec();
}
