#pragma once
// Card photos: decoding bounded (a card or a picture file is untrusted),
// scaling into the 100 x 100 card picture, and the empty-photo picture.
#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>
#include <string>

namespace velmar::ui {

// Pictures beyond these are refused before their pixels are decoded.
inline constexpr int kMaxPhotoSide = 8000;
inline constexpr int kMaxPhotoAllocationMb = 128;

// The picture in `bytes` read as `format` ("jpeg", "bmp"); nullopt when it
// does not decode or declares an absurd size.
std::optional<QImage> DecodePhoto(const QByteArray& bytes, const char* format);
// The picture file by its extension (.jpg / .jpeg as JPEG, .bmp as bitmap;
// nothing for any other name), read within the same bounds.
std::optional<QImage> LoadPhotoFile(const QString& path);
// The picture scaled to fit 100 x 100, centred on white, as JPEG base64
// lines joined by CR LF; empty when it cannot be encoded.
std::string CardPhotoLines(const QImage& picture);
// A stored photo (base64 lines of a JPEG) for display; nullopt when it does not decode.
std::optional<QImage> CardPhotoImage(const std::string& base64Lines);
// White, "NO IMAGE" in grey, "best size" and "100 x 100 pixel" in silver.
QImage NoImagePicture();

} // namespace velmar::ui
