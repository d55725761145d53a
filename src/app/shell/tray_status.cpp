// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "shell/tray_status.h"

#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

const QString title = u"Scoriva Dudu"_s;

// The badge colours: the green of "live" and the red of a problem, each ringed in white so that
// they stand out on dark and light panels alike.
const QColor liveColour(0x2E, 0xB8, 0x5C);
const QColor problemColour(0xE5, 0x39, 0x35);

// Each pixel becomes its qGray grey with alpha cut to six tenths in integer arithmetic: an opaque
// pixel (alpha 255) ends at 255 * 6 / 10 = 153. The non-premultiplied format lets the channels be
// rewritten directly.
QImage greyed(QImage image)
{
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grey = qGray(line[x]);
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) * 6 / 10);
        }
    }
    return image;
}

// Paints a disc half the image's width in the bottom-right corner: white first, then the colour
// inset by a ring of width / 16, at least 1. For 32 pixels the badge spans 16 to 32 with a 2-pixel
// ring. The width sets both axes.
QImage withBadge(QImage image, const QColor &colour, bool exclamation)
{
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const qreal size = image.width();
    const qreal diameter = size * 0.5;
    const QRectF badge(size - diameter, size - diameter, diameter, diameter);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(badge);
    const qreal ring = std::max<qreal>(1, size / 16);
    painter.setBrush(colour);
    painter.drawEllipse(badge.adjusted(ring, ring, -ring, -ring));
    // A round-capped white stroke runs from 0.24 diameters above the centre to 0.04 below, with a
    // dot 0.22 below; the stroke is diameter / 7, at least 1.5, so 16 / 7 ≈ 2.3 pixels for a
    // 16-pixel badge.
    if (exclamation) {
        const qreal stroke = std::max<qreal>(1.5, diameter / 7);
        const QPointF centre = badge.center();
        painter.setPen(QPen(Qt::white, stroke, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(centre.x(), centre.y() - diameter * 0.24),
                         QPointF(centre.x(), centre.y() + diameter * 0.04));
        painter.drawPoint(QPointF(centre.x(), centre.y() + diameter * 0.22));
    }
    return image;
}

} // namespace

TrayStatus TrayStatus::of(State state, const QString &text)
{
    // simplified() turns line breaks and runs of spaces into single spaces; an empty text leaves
    // the title alone.
    QString toolTip = text.isEmpty() ? title : title + u" — "_s + text.simplified();
    // Over the limit, it keeps maxToolTipLength - 1 characters, trims trailing spaces and appends
    // one ellipsis, so the result never exceeds 127 characters.
    if (toolTip.size() > maxToolTipLength)
        toolTip = toolTip.left(maxToolTipLength - 1).trimmed() + u'…';
    return TrayStatus{state, toolTip};
}

TrayStatus TrayStatus::signedOut(bool starting)
{
    return of(State::SignedOut, starting ? u"starting…"_s : u"signed out"_s);
}

TrayStatus TrayStatus::loadingClub()
{
    return of(State::SignedOut, u"loading your club…"_s);
}

TrayStatus TrayStatus::ready(const QString &clubName)
{
    // A club name of spaces only counts as empty.
    return of(State::Ready, clubName.trimmed().isEmpty() ? u"ready, not sharing"_s
                                                         : u"ready, not sharing: "_s + clubName.trimmed());
}

TrayStatus TrayStatus::sharingLive(const QString &battingTeam, const QString &score,
                                   const QString &oversLabel)
{
    // Without a score, the team and overs are dropped too.
    if (score.isEmpty())
        return of(State::SharingLive, u"sharing live"_s);
    // An empty team leaves only the score, so "127/4" with overs "18.3" gives "sharing live: 127/4
    // (18.3 ov)".
    QString line = battingTeam.trimmed().isEmpty() ? score : battingTeam.trimmed() + u' ' + score;
    if (!oversLabel.isEmpty())
        line += u" ("_s + oversLabel + u" ov)"_s;
    return of(State::SharingLive, u"sharing live: "_s + line);
}

TrayStatus TrayStatus::sending(const QString &text)
{
    // Sending shares the Ready state, so the picture stays plain and only the tooltip differs.
    return of(State::Ready, text);
}

TrayStatus TrayStatus::problem(const QString &text)
{
    return of(State::Problem, text);
}

QIcon TrayStatus::icon(State state, const QIcon &base)
{
    if (state == State::Ready)
        return base;
    QIcon result;
    // Each size is converted on its own; a base that reports no sizes gives an empty icon.
    for (const QSize &size : base.availableSizes()) {
        const QImage image = base.pixmap(size).toImage();
        switch (state) {
        case State::SignedOut:
            result.addPixmap(QPixmap::fromImage(greyed(image)));
            break;
        case State::SharingLive:
            result.addPixmap(QPixmap::fromImage(withBadge(image, liveColour, false)));
            break;
        case State::Problem:
            result.addPixmap(QPixmap::fromImage(withBadge(image, problemColour, true)));
            break;
        case State::Ready:
            break;
        }
    }
    return result;
}

} // namespace scoriva
