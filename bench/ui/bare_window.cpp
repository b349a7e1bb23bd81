// The bare Qt window the start-up benchmark compares the program with: Qt Widgets and nothing else, a
// window with one button, at the client size given on the command line (the program's main window's).
//
// Usage: bare_window [width height]

#include "bench/ui/BenchStartup.h"

#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QPushButton(QStringLiteral("Button"), &window));
    layout->addStretch(1);
    const QStringList args = QCoreApplication::arguments();
    const int width = args.value(1).toInt();
    const int height = args.value(2).toInt();
    if (width > 0 && height > 0)
        window.resize(width, height);
    new TStartupReport(&window);
    window.show();
    return QApplication::exec();
}
