// Text in the window's controls is drawn by the platform's font engine: a line edit, a label and a
// button with text must look different from the same control without it. Run under Wine with the
// Windows platform plugin, this shows whether its font engine draws line-edit text there.

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

namespace {

// Pixels that differ between two renderings of the same widget with and without its text.
int DifferingPixels(QWidget& withText, QWidget& without)
{
    const QImage a = withText.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage b = without.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

} // namespace

class TestTextDrawing : public QObject
{
    Q_OBJECT
private slots:
    void controlsDrawTheirText_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("windowFont");
        QTest::newRow("line edit") << "edit" << true;
        QTest::newRow("line edit, the system's font") << "edit" << false;
        QTest::newRow("label") << "label" << true;
        QTest::newRow("button") << "button" << true;
    }
    void controlsDrawTheirText()
    {
        QFETCH(QString, kind);
        QFETCH(bool, windowFont);
        // The main window's font: Tahoma at 11 pixels, or what the system puts in its place.
        QFont font = QApplication::font();
        if (windowFont) {
            font = QFont(QStringLiteral("Tahoma"));
            font.setPixelSize(11);
        }
        const auto make = [&](const QString& text) -> std::unique_ptr<QWidget> {
            std::unique_ptr<QWidget> w;
            if (kind == QLatin1String("edit"))
                w = std::make_unique<QLineEdit>(text);
            else if (kind == QLatin1String("label"))
                w = std::make_unique<QLabel>(text);
            else
                w = std::make_unique<QPushButton>(text);
            w->setFont(font);
            w->resize(160, 25);
            w->show();
            return w;
        };
        const auto withText = make(QStringLiteral("COM5 F51234 ZOR v1.29"));
        const auto without = make(QString());
        QVERIFY(QTest::qWaitForWindowExposed(withText.get()));
        QVERIFY(QTest::qWaitForWindowExposed(without.get()));
        const int differing = DifferingPixels(*withText, *without);
        // A dozen glyphs at 11 pixels cover far more than 30 pixels.
        QVERIFY2(differing > 30, qPrintable(QStringLiteral("%1 pixels differ (platform %2)")
                                                .arg(differing)
                                                .arg(QGuiApplication::platformName())));
    }
};

QTEST_MAIN(TestTextDrawing)
#include "tst_textdrawing.moc"
