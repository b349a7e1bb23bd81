#pragma once

// "Compare with board": the board's three read entries beside the main window's fields, one row per
// field, the rows whose values differ marked. The dialog only shows; the main window reads the board
// and hands both sides over.

#include "config/UReadEntry.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

class TFormCompare : public QDialog
{
    Q_OBJECT
public:
    // The table's columns.
    enum TColumn
    {
        COL_MARK, // "≠" on a differing row
        COL_ENTRY,
        COL_FIELD,
        COL_BOARD,
        COL_WINDOW,
        COL_COUNT
    };

    explicit TFormCompare(QWidget* parent = nullptr);

    // Fills the table with every field of the three entries; the fields whose values as sent to the
    // board differ are marked. The entries whose reply could not be read show "(unreadable)" and differ;
    // unreadableText (the answers as they came) follows the verdict.
    void ShowComparison(const TReadEntries& board, const TReadEntries& window,
                        const QVector<int>& unreadableEntries = {}, const QString& unreadableText = {});
    // The board could not be read: the table is emptied and the verdict says why.
    void ShowNoComparison(const QString& reason);
    // "Compare again" can run now (a board is connected and no exchange is running).
    void SetCanCompare(bool can);
    // The rows shown (all, or the selected ones) as text: a header line, then one line per row, the
    // columns separated by tabs.
    QString TableText(bool selectedOnly = false) const;

signals:
    // "Compare again" was pressed.
    void compareAgain();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowOnlyDiffering(bool only);
    void CopyTable();
    int ContentWidth(int col) const; // the widest text of the column, its heading included
    void SpreadValueColumns();

    QLabel* LabelVerdict = nullptr;
    QCheckBox* chkOnlyDiffering = nullptr;
    QTableWidget* GridCompare = nullptr;
    QPushButton* btnCompareAgain = nullptr;
    QPushButton* btnCopy = nullptr;
    QPushButton* btnClose = nullptr;
    bool FSized = false; // widened once to the first table's columns
};
