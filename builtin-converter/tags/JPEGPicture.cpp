#include "JPEGPicture.h"

bool TJPEGPicture::LoadFromData(const QByteArray& Data)
{
    QImage Image;
    // The format is forced: a PNG or anything else behind a JPEG MIME type must not pass as a picture.
    if (Data.isEmpty() || !Image.loadFromData(Data, "JPEG") || Image.width() <= 0) {
        Clear();
        return false;
    }
    FData = Data;
    FImage = Image;
    return true;
}

void TJPEGPicture::Clear()
{
    FData.clear();
    FImage = QImage();
}

int TJPEGPicture::ColourDepth() const
{
    return FImage.isGrayscale() ? 8 : 24;
}
