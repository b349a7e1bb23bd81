#pragma once

#include <QApplication>

// The application object: an error that no handler caught is shown in an error box and the program
// carries on.
class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
