// The File menu of the main window: configuration files.

#include "main/ui/UMain.h"

#include "config/UConfigFile.h"
#include "config/UIniDocument.h"
#include "config/UReadEntry.h"
#include "main/ui/UDialogs.h"

#include <QCheckBox>
#include <QComboBox>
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
    FConfigFilename.clear();
    ClearConfig();
    UpdateUI();
}

void TFormMain::mnuFileOpenClick()
{
    QString path;
    if (!UDialogs::OpenFileName(ConfigFileDialog(tr("Open"), FConfigFilename, false), path, this)) {
        UpdateUI();
        return;
    }
    FConfigFilename = path;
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
    FConfigFilename = path;
    SaveConfigFile(path);
    UpdateUI();
}

bool TFormMain::SaveConfigFile(const QString& fileName)
{
    TReadEntries entries;
    for (int n = 1; n <= READ_ENTRY_COUNT; ++n)
        entries[std::size_t(n - 1)] = EntryFromControls(n);
    QString error;
    // The file is replaced atomically: a failure leaves the previous one whole.
    const bool ok = SaveConfigValues(fileName, FConfigPassphrase, ConfigPairs(entries), error);
    if (!ok)
        UDialogs::ShowError(error, this);
    UpdateUI();
    return ok;
}

void TFormMain::LoadConfigFile(const QString& fileName)
{
    TIniDocument doc;
    QString error;
    if (LoadConfigDocument(fileName, FConfigPassphrase, doc, error)) {
        // Every key that is missing leaves its field as it is.
        TReadEntries entries;
        for (int n = 1; n <= READ_ENTRY_COUNT; ++n)
            entries[std::size_t(n - 1)] = EntryFromControls(n);
        ApplyConfig(entries, doc);
        for (int n = 1; n <= READ_ENTRY_COUNT; ++n)
            EntryToControls(n, entries[std::size_t(n - 1)]);
    } else {
        UDialogs::ShowError(error, this);
    }
    UpdateUI();
}
