/*
 * Paints small icons with QPainter and loads two bundled resources, the logo and the chime. The
 * icon functions start from a transparent pixmap, draw on a grid of 16 by 16 units and return a
 * QIcon; the folder, envelope and arrow helpers are shared, so related pictures look alike. Some
 * functions only map their number to a picture of another function. Whatever reads a resource path
 * calls InitUiResources first. Only the logo is cached; the painted icons are drawn anew on each
 * call.
 */
#include "ui/common/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <cmath>

// Stands outside the namespace because Q_INIT_RESOURCE declares a function that must be found in
// the global one. Without this call the linker may drop the resource data of a static library, and
// its paths would find nothing.
void InitVelmarUiResourcesOnce()
{
    Q_INIT_RESOURCE(ui);
}

namespace velmar::ui {

namespace {

constexpr int kSize = 16;

QPixmap Blank(int size = kSize)
{
    QPixmap pm(size, size);
    // A new QPixmap holds undefined pixels, so it must be filled before anything is painted on it.
    pm.fill(Qt::transparent);
    return pm;
}

// `top`: the tab's upper edge; the body starts a pixel below it.
void DrawFolder(QPainter& p, const QColor& fill, int top = 4)
{
    // Pen and brush stay set after the call; a caller that draws more on top either changes them
    // or builds on them.
    p.setPen(fill.darker(160));
    p.setBrush(fill);
    QPainterPath path;
    path.moveTo(1, top);
    path.lineTo(6, top);
    path.lineTo(7, top + 1);
    path.lineTo(14, top + 1);
    path.lineTo(14, 13);
    path.lineTo(1, 13);
    path.closeSubpath();
    p.drawPath(path);
}

// The two flap lines meet one unit below the centre. For the rectangle (1.5, 3.5, 13, 9) the
// centre is (8, 8), so they meet at (8, 9). Pen and brush stay changed afterwards.
void DrawEnvelope(QPainter& p, const QRectF& r, const QColor& fill, const QColor& line)
{
    p.setPen(line);
    p.setBrush(fill);
    p.drawRect(r);
    p.drawLine(r.topLeft(), QPointF(r.center().x(), r.center().y() + 1));
    p.drawLine(r.topRight(), QPointF(r.center().x(), r.center().y() + 1));
}

// The shaft always runs from x 3 to 13 on row 8, and the head reaches four units back from the
// tip. A caller that needs another row moves the painter first.
void DrawArrow(QPainter& p, bool right, const QColor& colour)
{
    p.setPen(QPen(colour, 2));
    const int y = 8;
    p.drawLine(3, y, 13, y);
    if (right) {
        p.drawLine(13, y, 9, y - 4);
        p.drawLine(13, y, 9, y + 4);
    } else {
        p.drawLine(3, y, 7, y - 4);
        p.drawLine(3, y, 7, y + 4);
    }
}

} // namespace

void InitUiResources()
{
    // A plain flag without a lock, so the calls belong on one thread.
    static bool done = false;
    if (!done) {
        InitVelmarUiResourcesOnce();
        done = true;
    }
}

QUrl ChimeUrl()
{
    InitUiResources();
    return QUrl(QStringLiteral("qrc:/velmar/notify.wav"));
}

QPixmap LogoPixmap(int size)
{
    // Several windows show it at start-up: the picture is decoded once.
    const QString key = QStringLiteral("velmar-logo-%1").arg(size);
    // The size is part of the key, so a logo of 32 and one of 64 are separate entries. The cache
    // may drop an entry, and the picture is then simply loaded again.
    QPixmap scaled;
    if (QPixmapCache::find(key, &scaled))
        return scaled;
    InitUiResources();
    QPixmap pm(QStringLiteral(":/velmar/logo.png"));
    if (pm.isNull())
        pm = Blank(size);
    // The aspect ratio is kept, so a picture that is not square comes out smaller than `size` in
    // one direction.
    scaled = pm.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmapCache::insert(key, scaled);
    return scaled;
}

QIcon LogoIcon()
{
    // QIcon scales a pixmap down but not up, so 64 is the largest size this icon is shown at.
    return QIcon(LogoPixmap(64));
}

QIcon ContactsFolderIcon(bool open)
{
    QPixmap pm = Blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill(240, 200, 90);
    // The upper edge is 3 here, one unit higher than the default. The open leaf below sets only a
    // brush and takes its outline from the pen that DrawFolder leaves behind.
    DrawFolder(p, fill, 3);
    if (open) {
        // The front leaf tilted open.
        p.setBrush(fill.lighter(115));
        QPainterPath leaf;
        leaf.moveTo(3, 7);
        leaf.lineTo(15, 7);
        leaf.lineTo(13, 13);
        leaf.lineTo(1, 13);
        leaf.closeSubpath();
        p.drawPath(leaf);
    }
    return QIcon(pm);
}

QIcon FolderIcon(int picture)
{
    QPixmap pm = Blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The folder is drawn first and its mark second, so the mark lies on top. A number outside 0
    // to 5 gets the plain folder, so every number has a picture.
    switch (picture) {
    case 0: // account root: a small person
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 110, 180));
        p.drawEllipse(QRectF(5, 1.5, 6, 6));
        p.drawRoundedRect(QRectF(2.5, 8.5, 11, 6), 3, 3);
        break;
    case 1: DrawFolder(p, QColor(250, 210, 90)); DrawArrow(p, false, QColor(30, 120, 40)); break;
    case 2: DrawFolder(p, QColor(250, 210, 90)); DrawArrow(p, true, QColor(200, 80, 20)); break;
    case 3: DrawFolder(p, QColor(250, 210, 90)); p.setPen(QPen(QColor(30, 90, 170), 2)); p.drawLine(4, 9, 7, 12); p.drawLine(7, 12, 12, 6); break;
    case 4: DrawFolder(p, QColor(250, 210, 90)); p.setPen(QPen(QColor(90, 90, 90), 2)); p.drawLine(4, 12, 11, 6); break;
    case 5:
        p.setPen(QColor(80, 80, 80));
        p.setBrush(QColor(190, 195, 205));
        p.drawRect(QRectF(3.5, 4.5, 9, 10));
        p.drawLine(2, 3, 14, 3);
        p.drawLine(6, 6, 6, 13);
        p.drawLine(10, 6, 10, 13);
        break;
    default: DrawFolder(p, QColor(240, 190, 70)); break;
    }
    return QIcon(pm);
}

QIcon RowIcon(int picture)
{
    QPixmap pm = Blank();
    QPainter p(&pm);
    // The number holds two facts: 1 and 3 are read, 2 and up are locked. Picture 3 is therefore
    // the grey envelope with the red square in its corner.
    const bool read = picture == 1 || picture == 3;
    const bool locked = picture >= 2;
    DrawEnvelope(p, QRectF(1.5, 3.5, 13, 9), read ? QColor(235, 235, 235) : QColor(255, 235, 150),
                 read ? QColor(130, 130, 130) : QColor(150, 110, 20));
    if (locked) {
        p.setPen(QColor(40, 40, 40));
        p.setBrush(QColor(210, 60, 40));
        p.drawRect(QRectF(9.5, 9.5, 5, 5));
    }
    return QIcon(pm);
}

QIcon PdsIcon(int status)
{
    static const QColor colours[] = {QColor(40, 160, 60), QColor(210, 40, 40), QColor(160, 160, 160),
                                     QColor(230, 150, 30), QColor(120, 120, 200)};
    // Guards the index into the five colours; any other status gives a null icon, which shows
    // nothing.
    if (status < 0 || status > 4)
        return {};
    QPixmap pm = Blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(colours[status].darker(140));
    p.setBrush(colours[status]);
    // The outline mirrors itself about x = 8: the corners are at 14 and 2, the curve's control
    // points at 13.5 and 2.5.
    QPainterPath shield;
    shield.moveTo(8, 1.5);
    shield.lineTo(14, 4);
    shield.quadTo(13.5, 11.5, 8, 14.5);
    shield.quadTo(2.5, 11.5, 2, 4);
    shield.closeSubpath();
    p.drawPath(shield);
    return QIcon(pm);
}

QIcon TaskIcon(int picture)
{
    // Sending and receiving borrow the Outbox and Inbox folders, whose numbers are in the opposite
    // order: 1 maps to 2, and 2 to 1. Any number outside 0 to 3 gives the read envelope.
    switch (picture) {
    case 0: return FolderIcon(0);
    case 1: return FolderIcon(2);
    case 2: return FolderIcon(1);
    case 3: return FolderIcon(5);
    default: return RowIcon(1);
    }
}

QIcon TaskMarkIcon(int mark)
{
    // Zero means no mark, and like other numbers outside 1 to 3 it gives a null icon.
    if (mark <= 0 || mark > 3)
        return {};
    QPixmap pm = Blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (mark == 1) {
        p.setPen(QPen(QColor(30, 90, 200), 2));
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. This one
        // starts at the top and covers 270 degrees, leaving the upper right quarter open.
        p.drawArc(QRectF(3, 3, 10, 10), 90 * 16, 270 * 16);
    } else if (mark == 2) {
        p.setPen(QPen(QColor(30, 150, 50), 2.5));
        p.drawLine(3, 8, 7, 12);
        p.drawLine(7, 12, 13, 4);
    } else {
        p.setPen(QPen(QColor(210, 40, 40), 2.5));
        p.drawLine(4, 4, 12, 12);
        p.drawLine(12, 4, 4, 12);
    }
    return QIcon(pm);
}

QIcon GlyphIcon(Glyph glyph, int variant)
{
    const int size = 24;
    QPixmap pm = Blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaling by 1.5 lets the 16-unit helpers serve the 24-pixel canvas: the point (8, 8) lands on
    // pixel 12. Glyphs that return another function's icon drop this canvas and give a 16-pixel
    // picture. Only Priority, Status, Lock and Card look at `variant`.
    p.scale(size / 16.0, size / 16.0);
    const QColor ink(50, 70, 110);
    switch (glyph) {
    case Glyph::New:
        DrawEnvelope(p, QRectF(1.5, 4.5, 11, 8), QColor(255, 255, 255), ink);
        p.setPen(QPen(QColor(30, 150, 50), 2));
        p.drawLine(13, 1, 13, 7);
        p.drawLine(10, 4, 16, 4);
        break;
    case Glyph::Reply: DrawEnvelope(p, QRectF(4.5, 6.5, 10, 7), Qt::white, ink); DrawArrow(p, false, QColor(30, 90, 200)); break;
    case Glyph::Forward: DrawEnvelope(p, QRectF(1.5, 6.5, 10, 7), Qt::white, ink); DrawArrow(p, true, QColor(30, 90, 200)); break;
    case Glyph::SendReceive:
        // The shifts add up: -3 puts the first arrow on row 5, then +6 leaves a net +3 and puts
        // the second on row 11.
        p.translate(0, -3);
        DrawArrow(p, true, QColor(200, 80, 20));
        p.translate(0, 6);
        DrawArrow(p, false, QColor(30, 120, 40));
        break;
    case Glyph::More: p.setPen(QPen(ink, 2.5)); p.drawLine(8, 3, 8, 13); p.drawLine(3, 8, 13, 8); break;
    case Glyph::Contacts:
        p.setPen(ink);
        p.setBrush(QColor(250, 245, 220));
        p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
        p.setBrush(QColor(60, 110, 180));
        p.drawEllipse(QRectF(3.5, 4.5, 4, 4));
        p.drawLine(9, 6, 13, 6);
        p.drawLine(9, 9, 13, 9);
        break;
    case Glyph::Delete: case Glyph::DeleteFolder:
        p.setPen(QPen(QColor(200, 40, 40), 2.5));
        p.drawLine(3, 3, 13, 13);
        p.drawLine(13, 3, 3, 13);
        break;
    case Glyph::Accounts: return FolderIcon(0);
    case Glyph::Configuration:
        p.setPen(QPen(ink, 2));
        p.setBrush(QColor(200, 205, 215));
        p.drawEllipse(QRectF(3, 3, 10, 10));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(6, 6, 4, 4));
        break;
    case Glyph::About:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 110, 200));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        // The circle was filled without an outline, so a pen must be set again or the letter would
        // not appear.
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(8, 7, 8, 12);
        p.drawPoint(8, 4);
        break;
    case Glyph::CreateFolder: DrawFolder(p, QColor(250, 210, 90)); p.setPen(QPen(QColor(30, 150, 50), 2)); p.drawLine(8, 7, 8, 12); p.drawLine(5, 9.5, 11, 9.5); break;
    case Glyph::RenameFolder: DrawFolder(p, QColor(250, 210, 90)); p.setPen(QPen(ink, 1.5)); p.drawLine(4, 11, 11, 7); break;
    case Glyph::Highlight:
        // Without a pen each rectangle fills exactly 7 by 6 units, so the four meet at (8, 8) with
        // no gap or overlap.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 0, 0)); p.drawRect(1, 2, 7, 6);
        p.setBrush(QColor(0, 128, 0)); p.drawRect(8, 2, 7, 6);
        p.setBrush(QColor(0, 0, 255)); p.drawRect(1, 8, 7, 6);
        p.setBrush(QColor(255, 128, 64)); p.drawRect(8, 8, 7, 6);
        break;
    case Glyph::Unread: return RowIcon(0);
    case Glyph::Pds: return PdsIcon(0);
    case Glyph::Structure:
        p.setPen(ink);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(2.5, 1.5, 11, 13));
        // Gives three lines, at y 4, 7 and 10.
        for (int y = 4; y <= 12; y += 3)
            p.drawLine(5, y, 11, y);
        break;
    case Glyph::Priority: {
        // variant 0 low, 1 normal, 2 high
        const QColor c = variant == 2 ? QColor(210, 40, 40) : variant == 0 ? QColor(40, 90, 200) : QColor(150, 150, 150);
        p.setPen(QPen(c, 2.5));
        if (variant == 0) { p.drawLine(8, 2, 8, 13); p.drawLine(8, 13, 4, 9); p.drawLine(8, 13, 12, 9); }
        else if (variant == 2) { p.drawLine(8, 3, 8, 10); p.drawPoint(8, 13); }
        else p.drawLine(4, 8, 12, 8);
        break;
    }
    case Glyph::Status: {
        // Any variant other than 1 or 2 is green.
        const QColor c = variant == 2 ? QColor(210, 40, 40) : variant == 1 ? QColor(230, 150, 30) : QColor(40, 160, 60);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QRectF(3, 3, 10, 10));
        break;
    }
    case Glyph::Lock:
        p.setPen(QPen(variant ? QColor(180, 40, 30) : QColor(170, 170, 170), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(5, 2, 6, 8), 0, 180 * 16);
        p.setBrush(variant ? QColor(210, 60, 40) : QColor(210, 210, 210));
        p.drawRect(QRectF(3.5, 7.5, 9, 7));
        break;
    case Glyph::Card:
        p.setPen(variant ? ink : QColor(170, 170, 170));
        p.setBrush(variant ? QColor(250, 245, 220) : QColor(235, 235, 235));
        p.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 2, 2);
        p.drawLine(4, 7, 12, 7);
        p.drawLine(4, 10, 10, 10);
        break;
    }
    return QIcon(pm);
}

QImage HeaderGradient(int width, int height, const QColor& background)
{
    // At least one pixel each way, so the image is never null and the divisions below never meet a
    // zero.
    QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    const int c[3] = {222, 236, 243};
    const int b[3] = {background.red(), background.green(), background.blue()};
    for (int y = 0; y < image.height(); ++y) {
        const double fy = std::cos(y * M_PI / (2.0 * image.height()));
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The factor is 1 in the top left corner, where the colour is exactly `c`, and falls
            // towards the right and bottom edges, where `b` takes over. With b = 122, c = 222, a
            // width of 200 and x = 100 on the top row, the factor is 0.707 and the channel becomes
            // 193.
            const double f = std::cos(x * M_PI / (2.0 * image.width())) * fy;
            int v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = static_cast<int>(std::lround(b[k] + (c[k] - b[k]) * f));
            // Format_RGB32 stores each pixel as one QRgb, which is what allows writing straight
            // into the scan line.
            line[x] = qRgb(v[0], v[1], v[2]);
        }
    }
    return image;
}

} // namespace velmar::ui
