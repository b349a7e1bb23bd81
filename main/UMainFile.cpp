// The File menu of the main window: configuration files.

#include "main/UMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

// Resets each entry in FEntries: the enable box goes off, the lists lose their selection and the
// text fields become empty. Setters that change a value emit the widgets' usual change signals.
void TFormMain::ClearConfig()
{
    for (TReadEntryControls& c : FEntries) {
        c.chkEnable->setChecked(false);
        // Index -1 leaves a list with nothing selected, which differs from choosing its first
        // item.
        for (QComboBox* list : {c.EditAuthMode, c.EditKeyDiv, c.EditFileMode, c.EditDataFmt})
            list->setCurrentIndex(-1);
        for (QLineEdit* edit : {c.EditAID, c.EditCardKeyNo, c.EditSAMKeyNo, c.EditSAMKeyVn, c.EditFileNo,
                                c.EditOffset, c.EditLength})
            edit->clear();
    }
}

// Filled by the configuration-file feature.
void TFormMain::mnuFileNewClick() {}
void TFormMain::mnuFileOpenClick() {}
void TFormMain::mnuFileSaveClick() {}
void TFormMain::mnuFileSaveAsClick() {}
bool TFormMain::SaveConfigFile(const QString&) { return false; }
void TFormMain::LoadConfigFile(const QString&) {}
