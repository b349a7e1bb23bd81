#pragma once

// The main window: connection strip, board version, SAM button strip and the read-entry panel, the
// settings file, and the command exchange that every window talks to the board through.

#include "config/UReadEntry.h"
#include "main/UBoardOperation.h"
#include "main/UGlobals.h"
#include "version/UVersionInfo.h"

#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <array>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QThread;
class QWidget;
class TFormCompare;
class TBoardSession;
class TReaderLink;
class TSettingsFile;
class TReplyRouter;
struct TEntryRun;
struct TEntryStep;
struct TReadEntry;

// The controls of one read entry (page "Read entry n"); object names end in n (chkEnable1, EditAID2).
struct TReadEntryControls
{
    QCheckBox* chkEnable = nullptr;
    QComboBox* EditAuthMode = nullptr;   // "NONE", "AES128"
    QLineEdit* EditAID = nullptr;
    QLineEdit* EditCardKeyNo = nullptr;
    QLineEdit* EditSAMKeyNo = nullptr;
    QLineEdit* EditSAMKeyVn = nullptr;
    QComboBox* EditKeyDiv = nullptr;     // "NONE", "CMAC_CSN", "CMAC_AID", "CMAC_CSN_AID"
    QComboBox* EditFileMode = nullptr;   // "Plain", "MACed", "Enciphered"
    QLineEdit* EditFileNo = nullptr;
    QLineEdit* EditOffset = nullptr;
    QLineEdit* EditLength = nullptr;
    QComboBox* EditDataFmt = nullptr;    // the four data formats
};

// What the main window needs of the other windows; the program block fills it, so no form includes
// another. Any hook may be empty (tests leave out what they do not exercise).
struct TFormMainPeers
{
    std::function<void(const TSettingsFile&)> getDfuSettings; // the firmware window reads its section
    std::function<void(TSettingsFile&)> putDfuSettings;       // ... and writes it
    // Shows the firmware window modally; it opens its own port from the main link's port and baud.
    std::function<void(const QString& portSystemName, int baud)> runFirmwareWindow;
    std::function<void()> showAbout;                   // modal
    std::function<void()> showSetHostKey;              // not modal
    std::function<QWidget*()> commWindow;              // the log window (null before it exists)
    // The software update check; empty: the real one (RunSoftwareUpdate).
    std::function<void(bool manual)> runSoftwareUpdate;
};

// The configuration file named on a program's command line: its first argument that is no option (nor
// the value of --port); empty when there is none.
QString ConfigFileFromArguments(const QStringList& arguments);

class TFormMain : public QMainWindow
{
    Q_OBJECT
public:
    // The board session (its link and router) belongs to the program block and outlives the window.
    explicit TFormMain(TBoardSession& session, TFormMainPeers peers = {}, QWidget* parent = nullptr);
    ~TFormMain() override;

    // Link state: the board answered the version query as a ZOR board; its firmware version number.
    bool CP1OK() const { return FCP1OK; }
    int ZORVN() const { return FZORVN; }

    QString SettingsFileName() const { return FInifileName; }
    bool HaveComPortsList() const { return FHaveComPortsList; }
    bool AutoUpdateCheck() const { return FAutoUpdateCheck; }
    QString ConfigFilename() const { return FConfigFilename; }
    // Opens a configuration file named outside the window (on the command line: a file opened from the
    // file manager), as Open does once the file is chosen; the window's unsaved changes are asked about.
    void OpenConfigFile(const QString& fileName);

signals:
    // The window has closed (settings saved); the program ends.
    void formClosed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    void BuildMenu();
    void BuildLayout();
    QWidget* BuildEntryPage(int entry);
    void Init_Globals();
    void UpdateUI();
    // The line speed in the baud box, by the settings' rule (no positive whole number: the default).
    int SelectedBaudRate() const;
    void LoadSettings(const QString& fileName);
    void SaveSettings(const QString& fileName);
    void ReadComPortsList();
    void ApplyComPortsList(const QStringList& ports);
    void OnPortLost();
    void ShowConnectFailure(const QString& reason);
    void OnVersionReceived(const QString& payload);

    void btnConnectClick();
    void btnDisconnectClick();
    void btnSetHostKeyClick();
    void mnuExitClick();
    void mnuViewClick();
    void mnuViewDesfireClick();
    void mnuViewCommClick();
    void mnuAboutClick();
    void mnuFirmwareUpdateClick();
    void mnuSoftwareUpdateClick();
    void AutoUpdateTimerTimer();

    // Read entries (UMainEntries.cpp): the handlers, the fill from a routed reply, and the record of
    // entry n (1..3) as its controls hold it, and back.
    void btnWriteClick();
    void btnReadClick();
    void FillEntry(int entry, const QVector<int>& values);
    // Shows a readable entry reply in entry's fields, whoever holds them: the operation that owns it.
    void ShowBoardEntry(int entry, const QVector<int>& values);
    // A board that said it is no ZOR board: Write, Read and Compare show the handshake's message instead.
    bool RefuseNotZor();
    TReadEntry EntryFromControls(int entry) const;
    TReadEntries EntriesFromControls() const; // all three, entry 1 first
    void EntryToControls(int entry, const TReadEntry& record);
    // The board's list values that no item shows and whose lists are still empty; "Write config"
    // would replace them with the first items.
    QVector<TUnknownValue> UnknownValuesShown() const;
    QString DescribeUnknownValues(const QVector<TUnknownValue>& values) const;
    // "Error: connection to <port> lost", the first line of every message about a lost board.
    QString LostConnectionText() const;
    // "The board's answer to read entry 2 could not be read: <the answer>", a line for each step.
    static QString UnreadableAnswersText(const QVector<TEntryStep>& steps);

    // Compare with board and the backup before each write (UMainBackup.cpp). The board's entries are
    // read as an operation of kind (a part of the write for its backup) without touching the fields; the
    // caller words what the read came to.
    bool CanReadEntries() const;
    TEntryRun ReadBoardEntries(TOperationKind kind);
    void btnCompareClick();
    // Saves the board's entries as a backup file; false when the write must not go on.
    bool BackupBeforeWrite();

    // File commands (UMainFile.cpp).
    void mnuFileNewClick();
    void mnuFileOpenClick();
    void mnuFileSaveClick();
    void mnuFileSaveAsClick();
    void mnuFileOpenBackupClick();
    void ClearConfig();
    bool SaveConfigFile(const QString& fileName);
    // Loads what the file gives; false (and a message) when it gave nothing.
    bool LoadConfigFile(const QString& fileName);
    // Unsaved changes: the fields differ from what the file, or the last read or write, left in them.
    bool IsModified() const { return EntriesFromControls() != FCleanEntries; }
    void MarkClean(); // the fields as they are now are saved or on the board
    void UpdateModified();
    // Asks "Save changes to <file>?" when there are changes; false when the user cancels or the save
    // did not happen, so the command that asked must not go on.
    bool QuerySaveChanges();

    TFormMainPeers FPeers;
    TBoardSession& FSession;
    TReaderLink* FLink = nullptr;
    bool FCP1OK = false;
    int FZORVN = 0;
    std::unique_ptr<TVersionInfo> VersInfo;
    QString FInifileName;
    bool FAutoUpdateCheck = true;
    bool FHaveComPortsList = false;
    QStringList FComPortsList;
    QThread* FPortScan = nullptr;   // reads the port list once at start-up
    QString FConfigFilename;
    QString FConfigPassphrase;
    int FBackupCount = 0;                 // setting "BackupCount": backups kept; 0 makes none
    QString FBoardVersion;                // the last version reply's text, for backup file names
    QString FNotZorVersion;               // the version text of a board that is no ZOR board; else empty
    bool FNotZor = false;                 // the handshake said the board is no ZOR board
    TFormCompare* FFormCompare = nullptr; // made at the first comparison
    // The board operation running from this window: the buttons follow it, the entry fields take no
    // routed reply while it runs (it fills them from its own answers), and a port lost meanwhile is told
    // by it, with what it did.
    TBoardOperation FOperation;
    bool FFirmwareIncomplete = false;     // a download on the connected port did not complete
    QVector<TUnknownValue> FBoardUnknown; // from the last reply filled into each entry
    TReadEntries FCleanEntries;           // the fields as last saved, loaded, read or written

    QTimer AutoUpdateTimer;

    // Controls. Each carries its member's name as object name (the entries' names end in their number):
    // tests and the screenshot tool find them by it.
    QLabel* LabelCommunication = nullptr;
    QWidget* PanelPort = nullptr;
    QComboBox* EditPort = nullptr;
    QComboBox* EditBaud = nullptr;
    QPushButton* btnConnect = nullptr;
    QPushButton* btnDisconnect = nullptr;
    QWidget* PanelVersion = nullptr;
    QPushButton* btnFirmwareUpdate = nullptr;
    QLabel* LabelVersion = nullptr;
    QWidget* PanelButtons = nullptr;
    QPushButton* btnSetHostKey = nullptr;
    QWidget* PanelDesfire = nullptr;
    QLabel* LabelDesfire = nullptr;
    QTabWidget* PageControl1 = nullptr;
    std::array<TReadEntryControls, KReadEntryCount> FEntries; // index 0 for entry 1
    QPushButton* btnWrite = nullptr;
    QPushButton* btnRead = nullptr;
    QPushButton* btnCompare = nullptr;

    QMenu* mnuFile = nullptr;
    QAction* mnuFileNew = nullptr;
    QAction* mnuFileOpen = nullptr;
    QAction* mnuFileSave = nullptr;
    QAction* mnuFileSaveAs = nullptr;
    QAction* mnuFileCompare = nullptr;
    QAction* mnuFileOpenBackup = nullptr;
    QAction* mnuExit = nullptr;
    QMenu* mnuView = nullptr;
    QAction* mnuViewDesfire = nullptr;
    QAction* mnuViewComm = nullptr;
    QMenu* mnuOptions = nullptr;
    QAction* mnuSoftwareUpdate = nullptr;
    QAction* mnuFirmwareUpdate = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mnuAbout = nullptr;
};
