#pragma once

#include <QByteArray>
#include <QImage>

// A picture as a tag holds it: the JPEG file's own bytes, kept unchanged so that a copy into another tag is the same
// byte for byte, and the decoded image for its size and colour depth. Empty until bytes that decode as JPEG are
// loaded.
class TJPEGPicture {
public:
    // Keeps Data when it decodes as JPEG and answers true; otherwise leaves the picture empty and answers false.
    bool LoadFromData(const QByteArray& Data);
    void Clear();

    bool IsEmpty() const { return FImage.isNull(); }
    int Width() const { return FImage.width(); }
    int Height() const { return FImage.height(); }
    // 8 for a grey picture, 24 otherwise: the colour depth a picture block declares.
    int ColourDepth() const;
    const QByteArray& Data() const { return FData; }
    const QImage& Image() const { return FImage; }

private:
    QByteArray FData;
    QImage FImage;
};
