// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "data_url_image.h"

#include "screens/companion_card_text.h"

#include <QPainter>

namespace scoriva {

namespace {
// Width over height of the implicit box while a picture is held. With the default size of 58, the
// box is 58 × 1.6 = 92.8 wide and 58 high.
constexpr qreal widthFactor = 1.6;
}

DataUrlImage::DataUrlImage(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // No picture yet, so the implicit box starts as a `size` by `size` square.
    _updateImplicitSize();
}

void DataUrlImage::setDataUrl(const QString &dataUrl)
{
    if (_dataUrl == dataUrl)
        return;
    _dataUrl = dataUrl;
    // Decoded once here and not at each paint. A URL that decodes to nothing leaves a null image,
    // which makes `valid` false and the box square.
    _image = CompanionCardText::decodeDataUrlImage(_dataUrl);
    _updateImplicitSize();
    update();
    Q_EMIT dataUrlChanged();
}

void DataUrlImage::setSize(qreal size)
{
    if (qFuzzyCompare(_size, size))
        return;
    _size = size;
    _updateImplicitSize();
    update();
    Q_EMIT sizeChanged();
}

void DataUrlImage::_updateImplicitSize()
{
    setImplicitSize(_image.isNull() ? _size : _size * widthFactor, _size);
}

void DataUrlImage::paint(QPainter *painter)
{
    if (_image.isNull() || width() <= 0 || height() <= 0)
        return;
    // Scaled down to fit the box (never up), keeping its proportions, centred.
    const QSizeF picture = _image.size();
    // Example: a 400 × 100 picture in a 92.8 × 58 box gives min(1, 0.232, 0.58) = 0.232, so it is
    // drawn 92.8 × 23.2 and placed (58 − 23.2) / 2 = 17.4 from the top.
    const qreal scale = std::min({1.0, width() / picture.width(), height() / picture.height()});
    const QSizeF drawn = picture * scale;
    const QRectF target((width() - drawn.width()) / 2, (height() - drawn.height()) / 2,
                        drawn.width(), drawn.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, _image);
}

} // namespace scoriva
