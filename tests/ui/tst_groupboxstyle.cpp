/*
 * Paints the group boxes into images and finds the frame by looking for drawn pixels, so that the
 * result does not rest on what a style reports about itself. One test takes the whole window and
 * holds the place of every control against both the reported and the drawn frame. The other paints
 * a single box with the plain style and with GroupBoxStyle and compares the images. Both run once
 * for each style that QStyleFactory offers, so the rows differ between machines.
 */
#include "groupboxstyle.h"
#include "tform1.h"
#include "testmain.h"

#include <QGroupBox>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>

// The window's group boxes under every style this Qt has: each control at its
// designed place lies inside the frame as drawn, with the title on the line.
class tst_GroupBoxStyle : public QObject
{
    Q_OBJECT

private slots:
    void framesHoldTheirControls_data();
    void framesHoldTheirControls();
    void frameKeepsTheStyleLook_data();
    void frameKeepsTheStyleLook();
};

namespace {

// Rebuilds the option a group box passes to its style, because QGroupBox::initStyleOption is
// protected. subControlRect works from these fields, so they have to match the box for the
// rectangles to be the ones it is drawn with.
QStyleOptionGroupBox optionOf(const QGroupBox *box)
{
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.textAlignment = box->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    return option;
}

// The box as it paints itself, without its children.
QImage paintedAlone(QGroupBox *box)
{
    QImage image(box->size(), QImage::Format_ARGB32_Premultiplied);
    // Pixels the style leaves alone keep alpha 0, which is what inked() relies on to tell drawn
    // from empty.
    image.fill(Qt::transparent);
    // Empty flags leave out both defaults, the window background and the children. Either one
    // would add pixels that drawnFrame() would take for the frame.
    box->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

bool inked(const QImage &image, int x, int y)
{
    return qAlpha(image.pixel(x, y)) != 0;
}

// The frame's outer edges as drawn: scanned along a column right of the
// title and along the row in the middle.
QRect drawnFrame(const QImage &image)
{
    // For a box of 185 by 113 the scans run along column 169 and row 56. Each moves inward from
    // the edge to the first drawn pixel. In a blank image they run into each other and leave a
    // single pixel in the bottom right corner, which cannot contain a control.
    const int column = image.width() - 16;
    const int row = image.height() / 2;
    int top = 0, bottom = image.height() - 1, left = 0, right = image.width() - 1;
    while (top < bottom && !inked(image, column, top))
        ++top;
    while (bottom > top && !inked(image, column, bottom))
        --bottom;
    while (left < right && !inked(image, left, row))
        ++left;
    while (right > left && !inked(image, right, row))
        --right;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

void addStyleRows()
{
    QTest::addColumn<QString>("style");
    for (const QString &key : QStyleFactory::keys())
        QTest::newRow(qPrintable(key)) << key;
}

} // namespace

void tst_GroupBoxStyle::framesHoldTheirControls_data()
{
    addStyleRows();
}

void tst_GroupBoxStyle::framesHoldTheirControls()
{
    QFETCH(QString, style);
    // Set before the window is built, so that it is laid out and painted in the row's style from
    // the start.
    QApplication::setStyle(style);

    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QList<QGroupBox *> boxes = form.findChildren<QGroupBox *>();
    // Without group boxes the loop below would pass without checking anything, so at least this
    // one has to be found.
    QVERIFY(form.findChild<QGroupBox *>(QStringLiteral("BoardStatus")));
    for (QGroupBox *box : boxes) {
        const QString name = box->objectName();
        const QStyleOptionGroupBox option = optionOf(box);
        const QRect reported =
                box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, box);
        const QRect title =
                box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        const QRect drawn = drawnFrame(paintedAlone(box));

        // The title sits on the drawn line.
        QVERIFY2(title.top() < drawn.top() && drawn.top() < title.bottom(),
                 qPrintable(QStringLiteral("%1: line at %2, title %3..%4")
                                    .arg(name).arg(drawn.top()).arg(title.top()).arg(title.bottom())));
        // Only direct children are taken, because geometry() is relative to the parent. For them
        // that is the box, the same coordinates as both frame rectangles.
        for (QWidget *child : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            const QString what = QStringLiteral("%1 in %2: %3,%4 %5x%6; frame reported %7,%8 %9x%10, drawn %11,%12 %13x%14")
                    .arg(child->objectName(), name)
                    .arg(child->x()).arg(child->y()).arg(child->width()).arg(child->height())
                    .arg(reported.x()).arg(reported.y()).arg(reported.width()).arg(reported.height())
                    .arg(drawn.x()).arg(drawn.y()).arg(drawn.width()).arg(drawn.height());
            QVERIFY2(reported.contains(child->geometry()), qPrintable(what));
            QVERIFY2(drawn.contains(child->geometry()), qPrintable(what));
        }
    }
}

void tst_GroupBoxStyle::frameKeepsTheStyleLook_data()
{
    addStyleRows();
}

void tst_GroupBoxStyle::frameKeepsTheStyleLook()
{
    // Below the title the frame is the style's own, pixel for pixel: only its
    // top edge moved up to the title.
    QFETCH(QString, style);
    QGroupBox box(QStringLiteral("BoardStatus"));
    box.resize(185, 113);
    // setStyle() does not take ownership, so the test has to keep the plain style alive and delete
    // it itself.
    std::unique_ptr<QStyle> plain(QStyleFactory::create(style));
    GroupBoxStyle onTheLine(QStyleFactory::create(style));

    box.setStyle(plain.get());
    const QImage before = paintedAlone(&box);
    box.setStyle(&onTheLine);
    const QImage after = paintedAlone(&box);
    // Takes the box off the local style before that is destroyed: the box was declared first and
    // so is destroyed last.
    box.setStyle(nullptr);

    // For the height of 113 the comparison starts at row 56 and takes the remaining 57 rows, well
    // below the title and the moved top edge.
    const int lowerHalf = box.height() / 2;
    QCOMPARE(after.copy(0, lowerHalf, box.width(), box.height() - lowerHalf),
             before.copy(0, lowerHalf, box.width(), box.height() - lowerHalf));
    const QRect frame = drawnFrame(after);
    // Makes sure the scan stopped on a drawn pixel. In a blank image it would end on an empty one,
    // and the comparison of the top edges would mean nothing.
    QVERIFY(inked(after, after.width() - 16, frame.bottom()));
    QVERIFY(frame.top() <= drawnFrame(before).top());
}

VANTREL_GUI_TEST_MAIN(tst_GroupBoxStyle)
#include "tst_groupboxstyle.moc"
