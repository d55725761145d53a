// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// demo-accounts: creates, in a Firebase Auth emulator on this machine, an e-mail and password
// account for every profile of a cloud seed file, with the profile's uid as the account's uid,
// so that signing in as that e-mail address reads that profile. The password is read from
// standard input, never from the command line.
#include "tool_command.h"

#include "core/errors.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

using namespace Qt::StringLiterals;

namespace scoriva::tool {
namespace {

// Reads the options, checks that the emulator address is a loopback host with a port, then reads
// one line of standard input as the password shared by every account. It builds one account for
// each seed profile that has an e-mail address and posts them all together in a single batchCreate
// request. Only when the emulator accepts the whole batch does it print one "uid email" line per
// account; a failure with the file, the JSON, the network or the emulator's answer becomes one
// error line and Failure.
QCoro::Task<int> runDemoAccounts(QStringList args);

const Registration registration({
    u"demo-accounts"_s,
    u"--auth-emulator HOST:PORT --seed FILE [--project ID]   (password on standard input)"_s,
    u"create the seed's accounts, with their uids, in a local Firebase Auth emulator"_s,
    runDemoAccounts,
});

// Accepts the literal name "localhost" or any address that QHostAddress parses as loopback; any
// other host name parses as null and is refused.
bool isLocalHost(const QString &host)
{
    if (host == u"localhost"_s)
        return true;
    QString address = host;
    // Brackets as written around IPv6 are removed, so "[::1]" becomes "::1", which parses as
    // loopback.
    if (address.startsWith(u'[') && address.endsWith(u']'))
        address = address.mid(1, address.size() - 2);
    const QHostAddress parsed(address);
    return !parsed.isNull() && parsed.isLoopback();
}

QCoro::Task<int> runDemoAccounts(QStringList args)
{
    QString emulatorHost;
    QString seedFile;
    QString project = u"demo-scoriva"_s;
    // Options are read in pairs of name and value, so a repeated option keeps its last value and a
    // bare word such as "foo" is reported as an unknown option.
    for (qsizetype i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            co_return usageError(u"demo-accounts"_s, args[i] + u" needs a value"_s);
        if (args[i] == u"--auth-emulator"_s)
            emulatorHost = args[i + 1];
        else if (args[i] == u"--seed"_s)
            seedFile = args[i + 1];
        else if (args[i] == u"--project"_s)
            project = args[i + 1];
        else
            co_return usageError(u"demo-accounts"_s, u"unknown option "_s + args[i]);
    }
    // The project needs no check here because it starts with a default.
    if (emulatorHost.isEmpty() || seedFile.isEmpty())
        co_return usageError(u"demo-accounts"_s, u"--auth-emulator and --seed are required"_s);
    // The emulator's administrator credential and the password travel in the clear: only to
    // this machine.
    const QUrl base(u"http://"_s + emulatorHost);
    if (!base.isValid() || base.port() <= 0 || !isLocalHost(base.host()) || !base.path().isEmpty())
        co_return usageError(u"demo-accounts"_s,
                             u"--auth-emulator must be an emulator on this machine, such as "
                             u"127.0.0.1:9099"_s);
    // The id is pasted into the request path, so a slash would change which path is called.
    if (project.isEmpty() || project.contains(u'/'))
        co_return usageError(u"demo-accounts"_s, u"bad project id "_s + project);

    std::string line;
    // Only the first line is read; empty input leaves an empty password, which the length check
    // rejects.
    std::getline(std::cin, line);
    // Whitespace around the password is trimmed away before the six-character check.
    const QString password = QString::fromStdString(line).trimmed();
    if (password.size() < 6)
        co_return usageError(u"demo-accounts"_s,
                             u"give a password of at least six characters on standard input"_s);

    // Each failure inside this block is thrown and turned into a single error line by the catch
    // below.
    try {
        QFile file(seedFile);
        if (!file.open(QIODevice::ReadOnly))
            throw FileSystemError(u"Cannot open the seed file"_s, seedFile, file.errorString());
        QJsonParseError parseError;
        const QJsonDocument seed = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (!seed.isObject())
            throw FormatError(u"The seed file is not a JSON object: "_s + parseError.errorString());
        // A missing or non-object "users" value gives an empty object and ends in the no-profile
        // error below.
        const QJsonObject users = seed.object().value(u"users"_s).toObject();
        QJsonArray accounts;
        QStringList lines;
        // Each key under "users" becomes the account's uid; a profile without an e-mail address is
        // skipped without notice.
        for (auto it = users.begin(); it != users.end(); ++it) {
            const QJsonObject profile = it.value().toObject();
            const QString email = profile.value(u"email"_s).toString().trimmed();
            if (email.isEmpty())
                continue;
            accounts.append(QJsonObject{{u"localId"_s, it.key()},
                                        {u"email"_s, email},
                                        {u"emailVerified"_s, true},
                                        {u"displayName"_s, profile.value(u"displayName"_s).toString()},
                                        {u"rawPassword"_s, password}});
            // The lines are kept in the same order as the accounts and are printed only after the
            // emulator has accepted the batch.
            lines << it.key() + u' ' + email;
        }
        if (accounts.isEmpty())
            throw FormatError(u"The seed file has no profile with an e-mail address."_s);

        QNetworkAccessManager network;
        QNetworkRequest request(base.resolved(QUrl(u"/identitytoolkit.googleapis.com/v1/projects/"_s +
                                                   project + u"/accounts:batchCreate"_s)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        request.setRawHeader("Authorization", "Bearer owner");
        // After 20 seconds without progress the reply ends with an error and status 0, which is
        // reported as "did not answer".
        request.setTransferTimeout(20000);
        const QByteArray body = QJsonDocument(QJsonObject{{u"users"_s, accounts},
                                                          {u"allowOverwrite"_s, true}})
                                    .toJson(QJsonDocument::Compact);
        // The unique_ptr owns the reply and deletes it when the block is left, including when an
        // error is thrown.
        std::unique_ptr<QNetworkReply> reply(co_await network.post(request, body));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray answer = reply->readAll();
        // A status of 0 means no HTTP answer came at all; an HTTP error status falls through to
        // the next check, which shows the body.
        if (reply->error() != QNetworkReply::NoError && status == 0)
            throw PlainError(u"The Auth emulator at "_s + emulatorHost + u" did not answer: "_s +
                             reply->errorString());
        // An answer that is not JSON gives an empty object, so then only the status decides.
        const QJsonObject result = QJsonDocument::fromJson(answer).object();
        // Accounts the emulator refused are listed under "error", with their index.
        if (status != 200 || !result.value(u"error"_s).toArray().isEmpty())
            throw PlainError(u"The Auth emulator refused the accounts (HTTP "_s +
                             QString::number(status) + u"): "_s + QString::fromUtf8(answer));
        for (const QString &created : std::as_const(lines))
            out() << created << "\n";
        out().flush();
        co_return Success;
    } catch (const std::exception &failure) {
        err() << "scoriva_dudu_tool demo-accounts: " << failureDescription(failure) << "\n";
        err().flush();
        co_return Failure;
    }
}

} // namespace
} // namespace scoriva::tool
