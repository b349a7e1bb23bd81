/*
 * Shows two sets of read entries side by side in a table and lets the user filter, copy and
 * refresh it. ShowComparison() takes both sides, gets the differences from CompareWithBoard(),
 * fills one row per entry and field, and finishes with the column widths, the verdict and the
 * filter. The text in the mark column is shared state: ShowOnlyDiffering() reads it to decide
 * which rows to hide, and TableText() leaves out the hidden rows. No board access happens here;
 * the "Compare again" button only emits compareAgain(), and whoever receives it supplies the new
 * data.
 */
#include "main/ui/UCompareDlg.h"

#include "config/UConfigBackup.h"
#include "main/ui/UWindowFit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The not-equal sign. It is more than decoration: ShowOnlyDiffering() takes an empty mark cell to
// mean that the row is equal, so this text must never be empty.
const QString KMark = QStringLiteral("\u2260");

// A value as the window's control would show it. A list without a selection goes to the board as its
// first item; the window side says so.
QString ShownValue(const TReadEntry& e, TReadEntryField field, bool window)
{
    switch (FieldKind(field)) {
    case TFieldKind::Check:
        return e.Enable ? TFormCompare::tr("Yes") : TFormCompare::tr("No");
    case TFieldKind::List: {
        const QVector<const char*> items = FieldItems(field);
        const int index = e.ListIndex(field);
        // The item texts are translated in the context "TFormMain", so that is where their
        // translations have to exist; under another context they would appear untranslated.
        if (index >= 0 && index < items.size())
            return QCoreApplication::translate("TFormMain", items.at(index));
        // A negative index means that no item matches. On the window side the first item is named,
        // since that is what gets sent; on the board side there is nothing to name.
        if (index < 0)
            return window ? TFormCompare::tr("(none selected; %1 is sent)")
                                .arg(QCoreApplication::translate("TFormMain", items.constFirst()))
                          : TFormCompare::tr("(unreadable)");
        // The index lies beyond the list, so the bare number is shown: with 4 items, index 7 gives
        // "(value 7)".
        return TFormCompare::tr("(value %1)").arg(index);
    }
    case TFieldKind::Text:
        break;
    }
    return e.Text(field);
}

} // namespace

TFormCompare::TFormCompare(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormCompare"));
    setWindowTitle(tr("Compare with board"));
    setSizeGripEnabled(true);

    auto* layout = new QVBoxLayout(this);
    LabelVerdict = new QLabel(this);
    LabelVerdict->setObjectName(QStringLiteral("LabelVerdict"));
    LabelVerdict->setTextFormat(Qt::PlainText);
    LabelVerdict->setWordWrap(true);
    QFont bold = LabelVerdict->font();
    bold.setBold(true);
    LabelVerdict->setFont(bold);
    layout->addWidget(LabelVerdict);

    chkOnlyDiffering = new QCheckBox(tr("Show &only the fields that differ"), this);
    chkOnlyDiffering->setObjectName(QStringLiteral("chkOnlyDiffering"));
    layout->addWidget(chkOnlyDiffering);
    connect(chkOnlyDiffering, &QCheckBox::toggled, this, &TFormCompare::ShowOnlyDiffering);

    GridCompare = new QTableWidget(0, COL_COUNT, this);
    GridCompare->setObjectName(QStringLiteral("GridCompare"));
    GridCompare->setHorizontalHeaderLabels(
        {QString(), tr("Entry"), tr("Field"), tr("On the board"), tr("In the window")});
    GridCompare->verticalHeader()->hide();
    GridCompare->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + fontMetrics().height() / 2);
    GridCompare->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridCompare->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridCompare->setSelectionMode(QAbstractItemView::ExtendedSelection);
    GridCompare->setTabKeyNavigation(false); // Tab moves on to the buttons
    GridCompare->setWordWrap(false);
    // Names as wide as they are; the value columns are spread over the rest (SpreadValueColumns).
    for (int col = 0; col < COL_COUNT; ++col)
        GridCompare->horizontalHeader()->setSectionResizeMode(
            col, col == COL_BOARD || col == COL_WINDOW ? QHeaderView::Fixed : QHeaderView::ResizeToContents);
    // A column is at least as wide as the font's widest glyph by default, which some fonts (Windows' among
    // them) make several characters wide: the mark's column would take the room the values need.
    GridCompare->horizontalHeader()->setMinimumSectionSize(fontMetrics().height());
    // Two filters, because the events arrive at different widgets: key presses at the table, size
    // changes of the visible area at its viewport. eventFilter() tells them apart by the watched
    // object.
    GridCompare->installEventFilter(this);
    GridCompare->viewport()->installEventFilter(this);
    // With this policy the context menu consists of the actions added to the table, so Copy and
    // Select all need no menu code of their own.
    GridCompare->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* copyRows = new QAction(tr("&Copy"), GridCompare);
    connect(copyRows, &QAction::triggered, this, [this] { CopyTable(); });
    auto* selectAll = new QAction(tr("Select &all"), GridCompare);
    connect(selectAll, &QAction::triggered, GridCompare, &QTableWidget::selectAll);
    GridCompare->addActions({copyRows, selectAll});
    layout->addWidget(GridCompare, 1);

    auto* buttons = new QHBoxLayout;
    btnCompareAgain = new QPushButton(tr("Compare &again"), this);
    btnCompareAgain->setObjectName(QStringLiteral("btnCompareAgain"));
    btnCopy = new QPushButton(tr("&Copy"), this);
    btnCopy->setObjectName(QStringLiteral("btnCopy"));
    btnCopy->setToolTip(tr("Copies the table as text (the selected rows, or all rows shown)"));
    btnClose = new QPushButton(tr("C&lose"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    // Enter closes the dialog unless another button has the focus.
    btnClose->setDefault(true);
    buttons->addWidget(btnCompareAgain);
    buttons->addWidget(btnCopy);
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    connect(btnCompareAgain, &QPushButton::clicked, this, &TFormCompare::compareAgain);
    connect(btnCopy, &QPushButton::clicked, this, &TFormCompare::CopyTable);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);

    // Sized by the font, so it keeps its proportions at any scale.
    const int line = fontMetrics().height();
    // With a font 16 pixels high this gives 480 by 576.
    resize(line * 30, line * 36);
}

// Can be called again for each new comparison, as it replaces the whole table. The numbers in
// unreadableEntries count from 1, like the entry numbers shown, while the two arrays are indexed
// from 0.
void TFormCompare::ShowComparison(const TReadEntries& board, const TReadEntries& window,
                                  const QVector<int>& unreadableEntries, const QString& unreadableText)
{
    QSet<int> differing;
    // Each difference is stored as the number of its table row, by the same formula as row below;
    // the two must stay alike or the wrong rows get marked. If REF_COUNT were 10, field 3 of entry
    // 2 would be row 13. Being a set, it counts a field once even if it were reported twice, which
    // the verdict relies on.
    for (const TEntryDifference& d : CompareWithBoard(board, window, unreadableEntries))
        differing.insert((d.entry - 1) * REF_COUNT + d.field);

    QColor tint = palette().color(QPalette::Highlight);
    // Mostly transparent (60 of 255), so that the text stays readable on the highlight colour.
    tint.setAlpha(60);
    GridCompare->clearContents();
    GridCompare->setRowCount(KReadEntryCount * REF_COUNT);
    for (int n = 1; n <= KReadEntryCount; ++n) {
        const TReadEntry& onBoard = board[std::size_t(n - 1)];
        const TReadEntry& inWindow = window[std::size_t(n - 1)];
        for (int f = 0; f < REF_COUNT; ++f) {
            const auto field = TReadEntryField(f);
            const int row = (n - 1) * REF_COUNT + f;
            const bool differs = differing.contains(row);
            // For an unreadable entry the contents of onBoard are not shown at all, as they did
            // not come from a reply that could be read.
            const QString boardText =
                unreadableEntries.contains(n) ? tr("(unreadable)") : ShownValue(onBoard, field, false);
            const QString texts[COL_COUNT] = {differs ? KMark : QString(), tr("Read entry %1").arg(n),
                                              FieldTitle(field), boardText, ShownValue(inWindow, field, true)};
            for (int col = 0; col < COL_COUNT; ++col) {
                auto* item = new QTableWidgetItem(texts[col]);
                // The table takes ownership of each item in setItem() and deletes it when it is
                // replaced or cleared.
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                if (col == COL_BOARD || col == COL_WINDOW)
                    item->setToolTip(texts[col]); // cut when the dialog is made narrow
                if (differs) {
                    QFont font = GridCompare->font();
                    font.setBold(true);
                    item->setFont(font);
                    item->setBackground(tint);
                }
                GridCompare->setItem(row, col, item);
            }
        }
    }
    // Only the first filled table widens the dialog; later ones leave the size the user may have
    // chosen. The scroll bar and the frame are counted in, because they take their width from the
    // columns, and the dialog is never asked to become narrower than it is.
    if (!FSized) {
        // Wide enough for every value whole.
        FSized = true;
        int width = GridCompare->frameWidth() * 2 + GridCompare->verticalScrollBar()->sizeHint().width();
        for (int col = 0; col < COL_COUNT; ++col)
            width += ContentWidth(col);
        const QMargins margins = layout()->contentsMargins();
        FitWindow(this, QSize(std::max(this->width(), width + margins.left() + margins.right()), height()));
    }
    // Needed even when the dialog kept its size: new values change the widths wanted, and without
    // a resize the event filter would not do it.
    SpreadValueColumns();

    const qsizetype count = differing.size();
    if (count == 0)
        LabelVerdict->setText(tr("The board holds exactly what the window shows."));
    else if (count == 1)
        LabelVerdict->setText(tr("1 field differs between the board and the window."));
    else
        LabelVerdict->setText(tr("%1 fields differ between the board and the window.").arg(count));
    if (!unreadableText.isEmpty())
        LabelVerdict->setText(LabelVerdict->text() + QLatin1Char('\n') + unreadableText);
    // Rows keep their hidden state when the table is refilled, so the filter has to be applied
    // again to the new marks.
    ShowOnlyDiffering(chkOnlyDiffering->isChecked());
}

int TFormCompare::ContentWidth(int col) const
{
    const QAbstractItemView* view = GridCompare; // the table's own override is not public
    return std::max(view->sizeHintForColumn(col), GridCompare->horizontalHeader()->sectionSizeHint(col));
}

// Runs after each fill and on each resize of the viewport. The two columns together take exactly
// the room left by the others, as long as there is any.
void TFormCompare::SpreadValueColumns()
{
    // Each value column as wide as its longest value, the room left shared equally; when the room is
    // short, both give up in proportion.
    int room = GridCompare->viewport()->width();
    for (int col = 0; col < COL_COUNT; ++col)
        if (col != COL_BOARD && col != COL_WINDOW)
            room -= ContentWidth(col); // as the header sizes them, also before it did
    const int board = ContentWidth(COL_BOARD);
    const int window = ContentWidth(COL_WINDOW);
    const int extra = room - board - window;
    // With 120 and 180 wanted and 500 free, extra is 200 and the widths become 220 and 280. With
    // only 200 free, the board column gets 200 * 120 / 300 = 80 and the window column the
    // remaining 120. The lower limit of 1 prevents a division by zero; a negative room ends as
    // width 0 below.
    const int boardWidth = extra >= 0 ? board + extra / 2 : room * board / std::max(board + window, 1);
    GridCompare->setColumnWidth(COL_BOARD, std::max(boardWidth, 0));
    GridCompare->setColumnWidth(COL_WINDOW, std::max(room - boardWidth, 0));
}

// Leaves FSized alone, so the first real table after a failed read still widens the dialog.
void TFormCompare::ShowNoComparison(const QString& reason)
{
    GridCompare->clearContents();
    GridCompare->setRowCount(0);
    LabelVerdict->setText(reason);
}

void TFormCompare::SetCanCompare(bool can)
{
    btnCompareAgain->setEnabled(can);
}

void TFormCompare::ShowOnlyDiffering(bool only)
{
    for (int row = 0; row < GridCompare->rowCount(); ++row) {
        const QTableWidgetItem* mark = GridCompare->item(row, COL_MARK);
        // Set for each row in both directions, so unticking the box brings the hidden rows back. A
        // row without a mark item stays visible.
        GridCompare->setRowHidden(row, only && mark && mark->text().isEmpty());
    }
}

QString TFormCompare::TableText(bool selectedOnly) const
{
    QStringList cells;
    for (int col = 0; col < COL_COUNT; ++col)
        cells << GridCompare->horizontalHeaderItem(col)->text();
    QStringList lines{cells.join(QLatin1Char('\t'))};

    QList<int> rows;
    if (selectedOnly) {
        // The selection model returns the rows in the order of selection, not of the table, hence
        // the sort.
        for (const QModelIndex& index : GridCompare->selectionModel()->selectedRows())
            rows << index.row();
        std::sort(rows.begin(), rows.end());
    } else {
        for (int row = 0; row < GridCompare->rowCount(); ++row)
            rows << row;
    }
    for (int row : rows) {
        // A row selected before the filter was switched on may be hidden now; only what can be
        // seen is copied.
        if (GridCompare->isRowHidden(row))
            continue;
        cells.clear();
        for (int col = 0; col < COL_COUNT; ++col) {
            const QTableWidgetItem* item = GridCompare->item(row, col);
            // A missing item becomes an empty cell, which keeps the later columns under their
            // headings.
            cells << (item ? item->text() : QString());
        }
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void TFormCompare::CopyTable()
{
    // Without a selection, all the rows shown are copied.
    const bool selected = GridCompare->selectionModel()->hasSelection();
    QApplication::clipboard()->setText(TableText(selected));
}

bool TFormCompare::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == GridCompare->viewport() && event->type() == QEvent::Resize)
        SpreadValueColumns();
    // The table's own Ctrl+C copies one cell; here it copies whole rows with their header.
    if (watched == GridCompare && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        CopyTable();
        // Stops the key here; otherwise the table would handle it too and overwrite the clipboard
        // with its single cell.
        return true;
    }
    // A resize also ends here and is not consumed, so the viewport still processes it.
    return QDialog::eventFilter(watched, event);
}
