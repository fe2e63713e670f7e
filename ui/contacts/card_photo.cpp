/*
 * Turns untrusted picture bytes into bounded images and turns pictures into the text a card
 * stores. Files and stored photos both end in DecodePhoto, which checks byte count and declared
 * dimensions before it reads pixels. In the other direction a picture is converted to RGB, placed
 * on the card's square, encoded as JPEG and split into base64 lines. Failures come back as nullopt
 * or an empty string, so callers test the result instead of catching errors.
 */
#include "ui/contacts/card_photo.h"

#include "core/common/codecs.h"
#include "core/contacts/card.h"
#include "core/mailbox/card_form.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>

namespace velmar::ui {

namespace {

// A picture file larger than this is not a photo to put on a card.
constexpr qint64 kMaxPhotoFileBytes = 32ll << 20;

} // namespace

std::optional<QImage> DecodePhoto(const QByteArray& bytes, const char* format)
{
    if (bytes.isEmpty() || bytes.size() > kMaxPhotoFileBytes)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer, format);
    reader.setAllocationLimit(kMaxPhotoAllocationMb);
    // The size comes from the picture's header, so an 8001 pixel wide image is turned away here
    // before memory is taken for its pixels. A header that gives no valid size is refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0 || size.width() > kMaxPhotoSide ||
        size.height() > kMaxPhotoSide)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    return image;
}

std::optional<QImage> LoadPhotoFile(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    const char* format = nullptr;
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        format = "jpeg";
    else if (suffix == QLatin1String("bmp"))
        format = "bmp";
    else
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPhotoFileBytes)
        return std::nullopt;
    // The read is capped as well, so a file that grows after the size check still yields at most
    // 32 MiB.
    return DecodePhoto(file.read(kMaxPhotoFileBytes), format);
}

std::string CardPhotoLines(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull())
        return {};
    // The stride is passed because QImage pads rows to four bytes: 101 pixels take 303 bytes but
    // occupy 304.
    const std::vector<uint8_t> placed =
        PlacePhoto(rgb.constBits(), static_cast<size_t>(rgb.sizeInBytes()), rgb.width(), rgb.height(),
                   static_cast<size_t>(rgb.bytesPerLine()));
    if (placed.empty())
        return {};
    // This image borrows the pixels of `placed`, which must stay alive until the save below is
    // done.
    const QImage card(placed.data(), kPhotoSide, kPhotoSide, kPhotoSide * 3, QImage::Format_RGB888);
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    if (!card.save(&out, "JPEG"))
        return {};
    return JoinLinesCrLf(Base64EncodeLines(std::string_view(jpeg.constData(), static_cast<size_t>(jpeg.size()))));
}

std::optional<QImage> CardPhotoImage(const std::string& base64Lines)
{
    if (base64Lines.empty() || base64Lines.size() > kMaxCardPhotoTextBytes)
        return std::nullopt;
    const std::string bytes = Base64DecodeLines(SplitLines(base64Lines));
    return DecodePhoto(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), "jpeg");
}

QImage NoImagePicture()
{
    QImage image(kPhotoSide, kPhotoSide, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);
    const QFontMetrics fm(font);
    const int h = fm.height();
    p.setPen(QColor(128, 128, 128));
    p.drawText(QRect(0, 0, kPhotoSide, kPhotoSide), Qt::AlignCenter, QStringLiteral("NO IMAGE"));
    p.setPen(QColor(192, 192, 192));
    p.drawText(QRect(0, kPhotoSide - 2 * h, kPhotoSide, h), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("best size"));
    p.drawText(QRect(0, kPhotoSide - h, kPhotoSide, h), Qt::AlignHCenter | Qt::AlignBottom,
               QStringLiteral("100 x 100 pixel"));
    return image;
}

} // namespace velmar::ui
