// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// What a paired scoreboard display shows, worked out from the records it follows: its device
// record displayDevices/{id}, its claim displayClaims/{id}, and, when they name a PCS Pro live
// feed ("pcs-pro:{clubId}:main"), the feed pcsProFeeds/{clubId}/main and the club's branding
// pcsProBranding/{clubId}. Plain functions without the page, so that they can be tested alone.
"use strict";

var DisplayLogic = (function () {
    // Colours of each theme: panel, tile, main text, secondary text, score figures.
    var palettes = {
        "red": ["#17090B", "#281114", "#FFF7F8", "#DFC0C4", "#DF4B57"],
        "green": ["#08160F", "#102319", "#F3FFF7", "#B9D9C6", "#63D98B"],
        "yellow": ["#171309", "#261F0F", "#FFFDF4", "#D8CFAD", "#F2C94C"],
        "purple": ["#100B1C", "#1D1530", "#FBF8FF", "#C9BFDA", "#B891FF"],
        "monochrome": ["#050505", "#171717", "#FFFFFF", "#C7C7C7", "#FFFFFF"],
        "default": ["#0B1016", "#131A22", "#F9FDF2", "#B0B8D3", "#75ABC3"]
    };

    function palette(theme) {
        var colours = Object.prototype.hasOwnProperty.call(palettes, theme) ? palettes[theme]
                                                                             : palettes["default"];
        return { panel: colours[0], tile: colours[1], main: colours[2], secondary: colours[3],
                 figures: colours[4] };
    }

    function isObject(value) {
        return value !== null && typeof value === "object" && !Array.isArray(value);
    }

    function asObject(value) {
        return isObject(value) ? value : {};
    }

    // A text member: missing or null gives "", anything else its text, trimmed.
    function text(value) {
        if (value === undefined || value === null)
            return "";
        if (typeof value === "object")
            return JSON.stringify(value).trim();
        return String(value).trim();
    }

    function number(value) {
        return typeof value === "number" && isFinite(value) ? value : 0;
    }

    function count(value) {
        return typeof value === "number" && isFinite(value) ? String(value) : null;
    }

    // The club whose PCS Pro feed a match id names, or null.
    function feedClubId(matchId) {
        var match = /^pcs-pro:(.+):main$/.exec(matchId);
        return match ? match[1] : null;
    }

    // A logo that an image element may show: a data URL of an image in Base64, else "".
    function logoSource(value) {
        var url = text(value);
        return /^data:image\/[A-Za-z0-9.+-]+;base64,[A-Za-z0-9+\/=\s]+$/.test(url) ? url : "";
    }

    function twoDigits(value) {
        return (value < 10 ? "0" : "") + value;
    }

    function clockTime(ms) {
        var date = new Date(ms);
        return twoDigits(date.getHours()) + ":" + twoDigits(date.getMinutes()) + ":" +
               twoDigits(date.getSeconds());
    }

    // The match the display shows: the claim's while the claim is live, else the device
    // record's.
    function shownMatchId(device, claim, now) {
        var claimObject = asObject(claim);
        if (number(claimObject.expiresAt) > now)
            return text(claimObject.currentMatchId);
        return text(asObject(device).currentMatchId);
    }

    // The balls left in a chase, worked out from the runs still needed and the required rate
    // (runs an over, given to two decimals): null without a rate to work from.
    function ballsLeft(runsRequired, requiredRate) {
        var rate = parseFloat(requiredRate);
        if (!(rate > 0))
            return null;
        return Math.round(runsRequired * 6 / rate);
    }

    // The "Required" tile. While chasing: what spectators look for, the runs still needed and
    // the balls left ("52 off 42"), with the required rate kept beside the tile's name; without a
    // chase the bare rate (or a dash).
    function requiredTile(s, dash) {
        var rate = text(s.requiredRate);
        var runs = count(s.runsRequired);
        if (runs === null || Number(runs) <= 0)
            return ["Required", rate || dash];
        var balls = ballsLeft(Number(runs), rate);
        var value = balls !== null && balls > 0 ? runs + " off " + balls
                                                : runs + (runs === "1" ? " run" : " runs");
        return rate !== "" ? ["Needs", value, rate + " an over"] : ["Needs", value];
    }

    function batterLine(name, runs, balls, strike) {
        if (name === "")
            return "";
        var line = name + (strike ? "*" : "");
        if (runs !== null)
            line += " " + runs + (balls !== null ? " (" + balls + ")" : "");
        return line;
    }

    // The screen for the records as loaded so far. `input`: displayId, device, claim, feed,
    // branding (each undefined while not loaded yet, null when nothing is stored), now (server
    // clock, milliseconds). What spectators see is `title`, `detail` and the score; `footer` and
    // `debugDetail` (ids, claims, match ids) are for the page's debug view only.
    function describe(input) {
        var id = text(input.displayId);
        var result = {
            kind: "loading", title: "Connecting to the cloud\u2026", detail: "", debugDetail: "", notice: "",
            noticeKind: "", footer: "Display " + id, matchId: "", clubId: "",
            palette: palette("default"), layout: "detailed", scale: "standard", logos: null,
            fixture: "", battingTeam: "", score: "", tiles: [], batters: [], bowler: ""
        };
        if (input.device === undefined || input.claim === undefined)
            return result;

        var device = asObject(input.device);
        var owner = text(device.ownerClubId);
        if (owner === "") {
            result.kind = "unpaired";
            result.title = "This display is not paired with a club.";
            result.debugDetail = "No display with the id " + id + " is paired.";
            return result;
        }
        var name = text(device.friendlyName) || id;
        result.footer = name + " \u00b7 " + id;
        var matchId = shownMatchId(input.device, input.claim, input.now);
        result.matchId = matchId;
        if (matchId === "") {
            result.kind = "idle";
            result.title = name + " is not showing a match.";
            result.detail = "Assign it to the live score under \u201cPaired displays\u201d in Scoriva Dudu.";
            return result;
        }
        var clubId = feedClubId(matchId);
        if (clubId === null) {
            result.kind = "other-match";
            result.title = name + " is showing another match.";
            result.debugDetail = "Match " + matchId + ". This page draws PCS Pro live scores only.";
            return result;
        }
        result.clubId = clubId;
        var claim = asObject(input.claim);
        if (number(claim.expiresAt) > input.now)
            result.footer += " \u00b7 claimed until " + clockTime(number(claim.expiresAt));
        if (input.feed === undefined)
            return result;

        var feed = asObject(input.feed);
        if (!isObject(feed.snapshot)) {
            result.kind = "waiting";
            result.title = "Waiting for the live score.";
            result.detail = "Nobody has shared a score to this feed yet.";
            return result;
        }
        var s = feed.snapshot;
        result.kind = "score";
        result.palette = palette(text(feed.theme));
        result.layout = ["detailed", "compact", "minimal"].indexOf(text(feed.layout)) >= 0
                            ? text(feed.layout) : "detailed";
        result.scale = text(feed.scale) === "large" ? "large" : "standard";

        var expiresAt = number(feed.expiresAt);
        var status = text(feed.sourceStatus);
        if (status === "stopped" || expiresAt === 0) {
            result.noticeKind = "stopped";
            result.notice = "Sharing has stopped. This is the last score shared.";
        } else if (expiresAt <= input.now) {
            result.noticeKind = "lapsed";
            result.notice = "The live score is not being updated: the scorer's companion was " +
                            "last heard from at " + clockTime(number(feed.updatedAt)) +
                            ". This is the last score shared.";
        } else if (status === "file-error") {
            result.noticeKind = "file-error";
            result.notice = "The scorer's scoring file cannot be read just now. " +
                            "This is the last valid score.";
        }

        var branding = asObject(input.branding);
        var team = text(branding.teamLogoDataUrl);
        var sponsor = text(branding.sponsorLogoDataUrl);
        if (team !== "" || sponsor !== "")
            result.logos = { team: logoSource(team), sponsor: logoSource(sponsor) };

        result.battingTeam = text(s.battingTeam);
        // "{batting} v {bowling}" when both teams are named. PCS Pro's "LED fields only" output
        // names no team: then there is no fixture line (no lone "v") and no team line.
        var bowlingTeam = text(s.bowlingTeam);
        result.fixture = result.battingTeam !== "" && bowlingTeam !== ""
                             ? result.battingTeam + " v " + bowlingTeam : "";
        result.score = number(s.runs) + "/" + number(s.wickets);
        var dash = "\u2014";
        // Each tile: [name, figure], and a note to go beside the name where it has one.
        result.tiles.push(["Overs", number(s.overs) + "." + number(s.balls)]);
        if (result.layout !== "minimal") {
            result.tiles.push(["Target", count(s.target) !== null ? count(s.target) : dash]);
            result.tiles.push(["Run rate", text(s.runRate) || dash]);
            result.tiles.push(requiredTile(s, dash));
        }
        if (result.layout === "detailed") {
            var left = batterLine(text(s.leftName), count(s.leftRuns), count(s.leftBalls),
                                  s.leftStrike === true);
            var right = batterLine(text(s.rightName), count(s.rightRuns), count(s.rightBalls),
                                   s.rightStrike === true);
            if (left !== "")
                result.batters.push(left);
            if (right !== "")
                result.batters.push(right);
            var bowler = text(s.bowlerName);
            if (bowler !== "" && count(s.bowlerRuns) !== null && count(s.bowlerWickets) !== null)
                bowler += " " + count(s.bowlerWickets) + "-" + count(s.bowlerRuns) +
                          (text(s.bowlerOvers) !== "" ? " (" + text(s.bowlerOvers) + ")" : "");
            result.bowler = bowler;
        }
        return result;
    }

    // Applies a streamed event ("put" or "patch" with {path, data}) to a value and returns the
    // new value. Paths are relative to the followed location, "/" for the location itself.
    function applyEvent(value, kind, path, data) {
        var keys = String(path).split("/").filter(function (key) { return key !== ""; });
        if (kind === "patch") {
            var patched = value;
            Object.keys(asObject(data)).forEach(function (key) {
                patched = applyEvent(patched, "put", keys.concat(key.split("/")).join("/"),
                                     data[key]);
            });
            return patched;
        }
        if (keys.length === 0)
            return data === undefined ? null : data;
        var root = isObject(value) ? JSON.parse(JSON.stringify(value)) : {};
        var node = root;
        for (var i = 0; i < keys.length - 1; ++i) {
            if (!isObject(node[keys[i]]))
                node[keys[i]] = {};
            node = node[keys[i]];
        }
        if (data === null || data === undefined)
            delete node[keys[keys.length - 1]];
        else
            node[keys[keys.length - 1]] = data;
        return Object.keys(root).length === 0 ? null : root;
    }

    return { describe: describe, applyEvent: applyEvent, palette: palette,
             feedClubId: feedClubId, logoSource: logoSource, shownMatchId: shownMatchId };
})();
