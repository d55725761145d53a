// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// What the screens and the tray say besides the controllers' own texts: the last-sent line, the start-at-login switch in each platform's words, a display
// held by another match, and the tray's tooltip and picture in each state.
#include "screens/companion_cards.h"
#include "shell/scoriva_dudu_app_state.h"
#include "shell/tray_status.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;

// Registers the tray status and its state enum with the meta-type system so that
// `QTest::addColumn` and `QFETCH` can carry them in the data rows below.
Q_DECLARE_METATYPE(scoriva::TrayStatus)
Q_DECLARE_METATYPE(scoriva::TrayStatus::State)

class ScreenTextsTest : public QObject
{
    Q_OBJECT

    // The colour at a fraction of the picture's width and height.
    static QColor colourAt(const QIcon &icon, int size, qreal x, qreal y)
    {
        // The pixmap is converted to an image so single pixels can be read, and the position is
        // scaled by the image's own size rather than by `size`.
        const QImage image = icon.pixmap(size, size).toImage();
        // Scaling by width minus one keeps the index inside the image: at size 32 and x = 0.8 this
        // reads column int(0.8 × 31) = 24.
        return image.pixelColor(int(x * (image.width() - 1)), int(y * (image.height() - 1)));
    }

private Q_SLOTS:
    // The rows cover the seconds-to-minutes step at 59/60 and the last whole minute at 3599 s,
    // which reads 59 min because seconds are dropped. The last row is 3909 s, which reads "1 h 5
    // min" with its 9 seconds dropped.
    void lastSent_data()
    {
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<QString>("line");
        QTest::newRow("never") << -1 << u"Not sent yet"_s;
        QTest::newRow("just now") << 0 << u"Last sent 0 s ago"_s;
        QTest::newRow("four seconds") << 4 << u"Last sent 4 s ago"_s;
        QTest::newRow("59 seconds") << 59 << u"Last sent 59 s ago"_s;
        QTest::newRow("a minute") << 60 << u"Last sent 1 min ago"_s;
        QTest::newRow("nearly an hour") << 3599 << u"Last sent 59 min ago"_s;
        QTest::newRow("over an hour") << 3600 + 5 * 60 + 9 << u"Last sent 1 h 5 min ago"_s;
    }

    void lastSent()
    {
        QFETCH(int, secondsAgo);
        QFETCH(QString, line);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // A negative `secondsAgo` stands for a row that was never sent, so it gives a null
        // date-time and expects the "Not sent yet" line.
        const QDateTime sentAt = secondsAgo < 0 ? QDateTime() : now.addSecs(-secondsAgo);
        QCOMPARE(CompanionCards::lastSentText(sentAt, now), line);
        // A clock set back since the write counts as just now.
        if (secondsAgo == 0)
            QCOMPARE(CompanionCards::lastSentText(now.addSecs(5), now), line);
        // With the score the cloud confirmed.
        if (secondsAgo >= 0)
            QCOMPARE(CompanionCards::lastSentText(sentAt, now, u"10/1"_s),
                     QString(line).replace(u"Last sent "_s, u"Last sent 10/1, "_s));
    }

    // The static forms take the platform choice as a flag, so both wordings can be checked on any
    // build.
    void startAtLoginInThePlatformsWords()
    {
        QCOMPARE(CompanionCards::startAtLoginTitle(true), u"Start with Windows"_s);
        QCOMPARE(CompanionCards::startAtLoginDescription(true),
                 u"When sharing is active, the companion resumes it after sign-in."_s);
        QCOMPARE(CompanionCards::startAtLoginTitle(false), u"Start at login"_s);
        QCOMPARE(CompanionCards::startAtLoginDescription(false),
                 u"Starts the companion when you log in; sharing resumes by itself if it was on."_s);
        // This build's own words.
        const CompanionCards cards;
#ifdef Q_OS_WIN
        // The no-argument form on an instance chooses the wording from the platform the test was
        // built for.
        QCOMPARE(cards.startAtLoginTitle(), u"Start with Windows"_s);
#else
        QCOMPARE(cards.startAtLoginTitle(), u"Start at login"_s);
#endif
    }

    void displayHeldByAnotherMatch()
    {
        // The exact sentence is compared, so any change to the wording must be made here as well.
        QCOMPARE(CompanionCards::heldByAnotherMatch(),
                 u"Showing another match. Release it in the Lumora app that put that match on it; then it "
                 "can show this score."_s);
    }

    // Each row gives the expected state as well as the text. The "starting" and "loading" rows
    // still count as signed out, and "sending" counts as ready.
    void trayToolTips_data()
    {
        QTest::addColumn<TrayStatus>("status");
        QTest::addColumn<TrayStatus::State>("state");
        QTest::addColumn<QString>("toolTip");
        using State = TrayStatus::State;
        QTest::newRow("starting") << TrayStatus::signedOut(true) << State::SignedOut << u"Scoriva Dudu — starting…"_s;
        QTest::newRow("signed out") << TrayStatus::signedOut() << State::SignedOut << u"Scoriva Dudu — signed out"_s;
        QTest::newRow("loading") << TrayStatus::loadingClub() << State::SignedOut
                                 << u"Scoriva Dudu — loading your club…"_s;
        QTest::newRow("ready") << TrayStatus::ready(u"Greenfield CC"_s) << State::Ready
                               << u"Scoriva Dudu — ready, not sharing: Greenfield CC"_s;
        // A club name that is only whitespace counts as none, so the ": name" part is left out.
        QTest::newRow("ready, no club name") << TrayStatus::ready(u" "_s) << State::Ready
                                             << u"Scoriva Dudu — ready, not sharing"_s;
        QTest::newRow("live") << TrayStatus::sharingLive(u"Greenfield CC"_s, u"127/4"_s, u"18.3"_s)
                              << State::SharingLive << u"Scoriva Dudu — sharing live: Greenfield CC 127/4 (18.3 ov)"_s;
        // With an empty club, score and overs, the tooltip keeps only "sharing live" and no score
        // in brackets.
        QTest::newRow("live, no score yet") << TrayStatus::sharingLive({}, {}, {}) << State::SharingLive
                                            << u"Scoriva Dudu — sharing live"_s;
        QTest::newRow("sending")
            << TrayStatus::sending(u"sending 12/1 to the live feed; displays show 10/1"_s)
            << State::Ready
            << u"Scoriva Dudu — sending 12/1 to the live feed; displays show 10/1"_s;
        QTest::newRow("problem") << TrayStatus::problem(u"Firebase returned HTTP 503."_s) << State::Problem
                                 << u"Scoriva Dudu — Firebase returned HTTP 503."_s;
        // A line break inside a problem message becomes a single space in the tooltip.
        QTest::newRow("problem on two lines") << TrayStatus::problem(u"One.\nTwo."_s) << State::Problem
                                              << u"Scoriva Dudu — One. Two."_s;
    }

    void trayToolTips()
    {
        QFETCH(TrayStatus, status);
        QFETCH(TrayStatus::State, state);
        QFETCH(QString, toolTip);
        // The state is checked first, because the tray picture is chosen from the state and not
        // from the text.
        QCOMPARE(status.state, state);
        QCOMPARE(status.toolTip, toolTip);
    }

    void longTrayToolTipIsCut()
    {
        // Three hundred characters push the tooltip past the length limit, so the text must be
        // cut.
        const QString path(300, u'x');
        const TrayStatus status = TrayStatus::problem(u"PCS Pro scoreboard output was not found., path = '"_s + path + u"'"_s);
        // A cut tooltip is exactly the limit long, keeps the start of the message and ends with an
        // ellipsis.
        QCOMPARE(status.toolTip.size(), TrayStatus::maxToolTipLength);
        QVERIFY(status.toolTip.startsWith(u"Scoriva Dudu — PCS Pro scoreboard output was not found."_s));
        QVERIFY(status.toolTip.endsWith(u'…'));
    }

    // Each state has its own picture: greyed when signed out, the program's icon when ready, a
    // green dot when live, a red dot when something is wrong, at every size.
    void trayPictures()
    {
        const QIcon base = ScorivaDuduAppState::applicationIcon();
        using State = TrayStatus::State;
        // Each picture is checked at two sizes, so that no colour is right at only one resolution.
        for (const int size : {32, 64}) {
            // The ready picture must match the program's own icon at this sample point, so the
            // ready state adds nothing there.
            const QColor corner = colourAt(base, size, 0.8, 0.8);
            QCOMPARE(colourAt(TrayStatus::icon(State::Ready, base), size, 0.8, 0.8), corner);
            // These sample points are where the test expects the green dot for live and the red
            // dot for a problem.
            const QColor live = colourAt(TrayStatus::icon(State::SharingLive, base), size, 0.85, 0.75);
            QVERIFY2(live.green() > 150 && live.red() < 100 && live.blue() < 150, qPrintable(live.name()));
            const QColor problem = colourAt(TrayStatus::icon(State::Problem, base), size, 0.63, 0.75);
            QVERIFY2(problem.red() > 180 && problem.green() < 100 && problem.blue() < 100, qPrintable(problem.name()));
            // In the signed-out picture the centre must be grey (all three channels equal) and
            // partly transparent.
            const QColor grey = colourAt(TrayStatus::icon(State::SignedOut, base), size, 0.5, 0.5);
            QCOMPARE(grey.red(), grey.green());
            QCOMPARE(grey.green(), grey.blue());
            QVERIFY(grey.alpha() < 255);
        }
    }
};

// `QTEST_MAIN` provides `main`. The `.moc` include is needed because the `Q_OBJECT` class is
// declared in this `.cpp` file.
QTEST_MAIN(ScreenTextsTest)
#include "screen_texts_test.moc"
