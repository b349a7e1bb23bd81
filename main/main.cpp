#include "firmware/UDFU.h"
#include "main/UApplication.h"
#include "main/UComm.h"
#include "main/UConfirmDlg.h"
#include "main/UMain.h"
#include "main/UReaderLink.h"
#include "main/UReplyRouter.h"
#include "sam/UPICCKey.h"
#include "sam/USetHostKey.h"
#include "version/UAbout.h"
#include "version/UVersionInfo.h"

#include "ZorVersion.h"

#include <QSettings>

int main(int argc, char* argv[])
{
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral(ZOR_PRODUCT_NAME));
    QApplication::setOrganizationName(QStringLiteral(ZOR_COMPANY_NAME));
    QApplication::setApplicationVersion(QStringLiteral(ZOR_FILE_VERSION));
    // The main window ends the program when it closes, even while other windows are shown.
    QApplication::setQuitOnLastWindowClosed(false);

    LoadRecommendedVersions();

    // Created once, in this order; the firmware window first because the main window hands it the
    // settings while it starts.
    TFormDFU formDFU;
    TFormAbout* aboutPtr = nullptr;
    TFormComm* commPtr = nullptr;
    TFormSetHostKey* hostKeyPtr = nullptr;

    TFormMainPeers peers;
    peers.getDfuSettings = [&](QSettings& s) { formDFU.GetSettings(s); };
    peers.putDfuSettings = [&](QSettings& s) { formDFU.PutSettings(s); };
    peers.runFirmwareWindow = [&](const QString& port, int baud) {
        formDFU.SetMainPort(port, baud);
        formDFU.exec();
    };
    peers.showAbout = [&] {
        if (aboutPtr)
            aboutPtr->exec();
    };
    peers.showSetHostKey = [&] {
        if (!hostKeyPtr)
            return;
        hostKeyPtr->show();
        hostKeyPtr->raise();
        hostKeyPtr->activateWindow();
    };
    peers.commWindow = [&]() -> QWidget* { return commPtr; };

    TFormMain formMain(peers);
    TReaderLink* link = formMain.Link();
    TReplyRouter* router = formMain.Router();
    TFormSetHostKey formSetHostKey(link);
    hostKeyPtr = &formSetHostKey;
    TFormAbout formAbout;
    aboutPtr = &formAbout;
    TFormConfirmDlg formConfirmDlg;
    TFormComm formComm(link);
    commPtr = &formComm;
    TFormPICCKey formPICCKey(link);

    QObject::connect(link, &TReaderLink::logLine, &formComm, &TFormComm::AppendLog);
    QObject::connect(router, &TReplyRouter::hostAuthFlagsReceived, &formSetHostKey, &TFormSetHostKey::SetAuthFlags);
    QObject::connect(router, &TReplyRouter::samStatusReceived, &formSetHostKey, &TFormSetHostKey::SetStatus);
    QObject::connect(&formSetHostKey, &TFormSetHostKey::picckeyRequested, &formPICCKey, [&formPICCKey] {
        formPICCKey.show();
        formPICCKey.raise();
        formPICCKey.activateWindow();
    });
    QObject::connect(&formMain, &TFormMain::formClosed, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    formMain.show();
    return app.exec();
}
