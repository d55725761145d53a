// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// DataUrlImage: the picture of a data URL (a display logo), `size` high and 1.6 × `size` wide,
// scaled down to fit and centred; an empty `size` by `size` box when there is no picture.
#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQmlIntegration>

namespace scoriva {

class DataUrlImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString dataUrl READ dataUrl WRITE setDataUrl NOTIFY dataUrlChanged)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)
    // Whether the data URL held a picture.
    Q_PROPERTY(bool valid READ valid NOTIFY dataUrlChanged)
    // The picture's own size (empty without one).
    Q_PROPERTY(QSize pictureSize READ pictureSize NOTIFY dataUrlChanged)

public:
    explicit DataUrlImage(QQuickItem *parent = nullptr);

    [[nodiscard]] const QString &dataUrl() const { return _dataUrl; }
    void setDataUrl(const QString &dataUrl);
    [[nodiscard]] qreal size() const { return _size; }
    void setSize(qreal size);
    [[nodiscard]] bool valid() const { return !_image.isNull(); }
    [[nodiscard]] QSize pictureSize() const { return _image.size(); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void dataUrlChanged();
    void sizeChanged();

private:
    void _updateImplicitSize();

    QString _dataUrl;
    QImage _image;
    qreal _size = 58;
};

} // namespace scoriva
