#include "main/ui/UApplication.h"

#include "main/ui/UDialogs.h"

#include <exception>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        UDialogs::ShowError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        UDialogs::ShowError(tr("An unexpected error occurred."));
    }
    return false;
}
