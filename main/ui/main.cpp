#include "main/ui/UApplication.h"
#include "main/ui/UDialogs.h"
#include "main/ui/UMain.h"
#include "main/ui/UProgram.h"
#include "main/UProcessGuard.h"

#include <QTimer>
#include <exception>
#include <memory>

int main(int argc, char* argv[])
{
    DisableCoreDumps(); // keys typed into the windows must not reach a core file
    TApplication app(argc, argv);
    // A fault while the windows are made (the program's own version resource unreadable, say) is told
    // in a box rather than ending the program without a word.
    std::unique_ptr<TProgram> program;
    try {
        program = std::make_unique<TProgram>();
    } catch (const std::exception& e) {
        UDialogs::ShowError(QString::fromLocal8Bit(e.what()));
        return 1;
    }
    // A configuration file given on the command line (opened from the file manager) is opened once the
    // window shows.
    const QString file = ConfigFileFromArguments(QCoreApplication::arguments());
    if (!file.isEmpty()) {
        TFormMain& form = program->FormMain();
        QTimer::singleShot(0, &form, [&form, file] { form.OpenConfigFile(file); });
    }
    return program->Run();
}
