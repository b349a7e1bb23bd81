// The File menu of the main window: configuration files.

#include "main/ui/UMain.h"

#include "config/UConfigBackup.h"
#include "config/UConfigFile.h"
#include "config/UIniDocument.h"
#include "config/UReadEntry.h"
#include "main/ui/UDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

void TFormMain::ClearConfig()
{
    FBoardUnknown.clear();
    for (TReadEntryControls& c : FEntries) {
        c.chkEnable->setChecked(false);
        for (QComboBox* list : {c.EditAuthMode, c.EditKeyDiv, c.EditFileMode, c.EditDataFmt})
            list->setCurrentIndex(-1);
        for (QLineEdit* edit : {c.EditAID, c.EditCardKeyNo, c.EditSAMKeyNo, c.EditSAMKeyVn, c.EditFileNo,
                                c.EditOffset, c.EditLength})
            edit->clear();
    }
}

namespace {

UDialogs::TFileDialogOptions ConfigFileDialog(const QString& caption, const QString& fileName, bool save)
{
    UDialogs::TFileDialogOptions options;
    options.caption = caption;
    options.filter = TFormMain::tr("ZOR config file (*.zcf);;All files (*)");
    options.defaultSuffix = QStringLiteral("zcf");
    options.fileName = fileName;
    options.confirmOverwrite = save;
    return options;
}

} // namespace

void TFormMain::mnuFileNewClick()
{
    if (!QuerySaveChanges())
        return;
    FConfigFilename.clear();
    ClearConfig();
    MarkClean();
    UpdateUI();
}

void TFormMain::mnuFileOpenClick()
{
    if (!QuerySaveChanges())
        return;
    QString path;
    if (!UDialogs::OpenFileName(ConfigFileDialog(tr("Open"), FConfigFilename, false), path, this)) {
        UpdateUI();
        return;
    }
    // A file that gave nothing does not become the window's file: a later Save would overwrite it with
    // values it never held.
    if (LoadConfigFile(path))
        FConfigFilename = path;
    UpdateUI();
}

QString ConfigFileFromArguments(const QStringList& arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == QLatin1String("--port")) {
            ++i;
            continue;
        }
        if (!a.startsWith(QLatin1Char('-')))
            return a;
    }
    return {};
}

void TFormMain::OpenConfigFile(const QString& fileName)
{
    if (!QuerySaveChanges())
        return;
    // A name typed on a command line may name nothing; the file dialog never gives such a name.
    if (!QFileInfo(fileName).isFile())
        UDialogs::ShowError(tr("Cannot open file \"%1\". The file does not exist.").arg(QDir::toNativeSeparators(fileName)),
                            this);
    else if (LoadConfigFile(fileName))
        FConfigFilename = QFileInfo(fileName).absoluteFilePath();
    UpdateUI();
}

void TFormMain::mnuFileOpenBackupClick()
{
    if (!QuerySaveChanges())
        return;
    const QString folder = DefaultBackupFolder();
    QDir().mkpath(folder); // so the dialog starts there even before the first backup
    UDialogs::TFileDialogOptions options = ConfigFileDialog(tr("Open backup"), QString(), false);
    options.directory = folder;
    QString path;
    if (!UDialogs::OpenFileName(options, path, this)) {
        UpdateUI();
        return;
    }
    // The fields take the board's old values as a new, unnamed configuration: Save then asks for a
    // name instead of changing the backup.
    FConfigFilename.clear();
    LoadConfigFile(path);
    UpdateUI();
}

void TFormMain::mnuFileSaveClick()
{
    if (FConfigFilename.isEmpty())
        mnuFileSaveAsClick();
    else
        SaveConfigFile(FConfigFilename);
    UpdateUI();
}

void TFormMain::mnuFileSaveAsClick()
{
    QString path;
    if (!UDialogs::SaveFileName(ConfigFileDialog(tr("Save as"), QString(), true), path, this)) {
        UpdateUI();
        return;
    }
    if (SaveConfigFile(path))
        FConfigFilename = path;
    UpdateUI();
}

bool TFormMain::SaveConfigFile(const QString& fileName)
{
    const TReadEntries entries = EntriesFromControls();
    QString error;
    // The file is replaced atomically: a failure leaves the previous one whole.
    const bool ok = SaveConfigValues(fileName, FConfigPassphrase, ConfigPairs(entries), error);
    if (ok)
        FCleanEntries = entries;
    else
        UDialogs::ShowError(error, this);
    UpdateUI();
    return ok;
}

bool TFormMain::LoadConfigFile(const QString& fileName)
{
    TIniDocument doc;
    QString error;
    if (!LoadConfigDocument(fileName, FConfigPassphrase, doc, error)) {
        UDialogs::ShowError(error, this);
        UpdateUI();
        return false;
    }
    // Every key that is missing leaves its field as it is.
    TReadEntries entries = EntriesFromControls();
    const int taken = ApplyConfig(entries, doc);
    // A field the file does not give keeps its value and whether it was saved.
    TReadEntries clean = FCleanEntries;
    ApplyConfig(clean, doc);
    const int all = KReadEntryCount * REF_COUNT;
    const QString shownName = QDir::toNativeSeparators(fileName);
    if (taken == 0) {
        // Another pass phrase decrypts to lines that are dropped, so such a file reads as empty.
        UDialogs::ShowError(tr("Error: \"%1\" holds no settings of the read entries; it may be damaged, written "
                               "under another pass phrase, or no configuration file. Nothing was loaded.")
                                .arg(shownName),
                            this);
        UpdateUI();
        return false;
    }
    for (int n = 1; n <= KReadEntryCount; ++n)
        EntryToControls(n, entries[std::size_t(n - 1)]);
    FCleanEntries = clean;
    UpdateModified();
    if (taken < all)
        UDialogs::ShowWarning(tr("Warning: \"%1\" gave %2 of the %3 settings of the read entries; it may be damaged "
                                 "or written under another pass phrase. The other fields keep their values.")
                                  .arg(shownName)
                                  .arg(taken)
                                  .arg(all),
                              this);
    UpdateUI();
    return true;
}

void TFormMain::MarkClean()
{
    FCleanEntries = EntriesFromControls();
    UpdateModified();
}

void TFormMain::UpdateModified()
{
    setWindowModified(IsModified());
}

bool TFormMain::QuerySaveChanges()
{
    if (!IsModified())
        return true;
    const QString name = FConfigFilename.isEmpty() ? tr("Untitled") : QDir::toNativeSeparators(FConfigFilename);
    switch (UDialogs::MessageDlg(tr("Save changes to %1?").arg(name), UDialogs::TMsgType::Confirmation,
                                 UDialogs::TMsgButtons::YesNoCancel, this)) {
    case UDialogs::TMsgResult::Yes:
        mnuFileSaveClick();
        return !IsModified(); // Save as cancelled or the file not written: nothing is dropped
    case UDialogs::TMsgResult::No:
        return true;
    default:
        return false;
    }
}
