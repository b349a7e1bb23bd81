# Precompiled headers. Nearly every file includes the same Qt headers, and every test <QtTest>, which
# brings all of QtCore: parsed once per target instead of once per file, they stop dominating a cold
# build. Only Qt's and the standard library's headers are here: the project's own headers change too
# often, and each change would rebuild every file of the target.
#
# A precompiled header can hide a missing #include. ZOR_PCH=OFF builds without them, which shows it.

set(ZOR_PCH_BASE
    <QtCore/QByteArray> <QtCore/QCoreApplication> <QtCore/QDateTime> <QtCore/QDir> <QtCore/QElapsedTimer>
    <QtCore/QEventLoop> <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QJsonArray> <QtCore/QJsonDocument>
    <QtCore/QJsonObject> <QtCore/QList> <QtCore/QMap> <QtCore/QObject> <QtCore/QRegularExpression>
    <QtCore/QString> <QtCore/QStringList> <QtCore/QTextStream> <QtCore/QTimer> <QtCore/QVector>
    <cstdint> <functional> <map> <memory> <string> <vector>)
set(ZOR_PCH_CORE ${ZOR_PCH_BASE} <QtSerialPort/QSerialPort>)
set(ZOR_PCH_WIDGETS
    <QtGui/QAction> <QtWidgets/QApplication> <QtWidgets/QCheckBox> <QtWidgets/QComboBox> <QtWidgets/QDialog>
    <QtWidgets/QGridLayout> <QtWidgets/QHBoxLayout> <QtWidgets/QLabel> <QtWidgets/QLineEdit>
    <QtWidgets/QPlainTextEdit> <QtWidgets/QPushButton> <QtWidgets/QVBoxLayout> <QtWidgets/QWidget>)
set(ZOR_PCH_TEST <QtTest/QtTest> <QtTest/QSignalSpy>)

# zor_precompile(TARGET HEADERS...): TARGET precompiles HEADERS for its own files.
function(zor_precompile target)
    if(ZOR_PCH)
        target_precompile_headers(${target} PRIVATE ${ARGN})
    endif()
endfunction()

# zor_precompile_shared(TARGET GROUP HEADERS...): the first target of GROUP precompiles HEADERS; every
# later target of the group reuses that header. The targets of a group must be compiled with the same
# definitions and options (the compiler refuses a mismatched header and parses the headers anew).
function(zor_precompile_shared target group)
    if(NOT ZOR_PCH)
        return()
    endif()
    get_property(_owner GLOBAL PROPERTY "ZOR_PCH_GROUP_${group}")
    if(_owner)
        target_precompile_headers(${target} REUSE_FROM ${_owner})
    else()
        target_precompile_headers(${target} PRIVATE ${ARGN})
        set_property(GLOBAL PROPERTY "ZOR_PCH_GROUP_${group}" ${target})
    endif()
endfunction()
