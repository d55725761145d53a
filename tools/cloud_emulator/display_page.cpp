// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "display_page.h"

#include "database_tree.h"
#include "http_server.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace scoriva::emulator {

namespace {

// Its length is also used to cut the display id out of the path.
const QString prefix = u"/display/"_s;

QByteArray resource(const QString &name)
{
    // Reads from the application's Qt resources. A missing resource ends the process through
    // qFatal.
    QFile file(u":/scoriva/cloud_emulator/"_s + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("The display page resource %s is missing", qPrintable(name));
    return file.readAll();
}

HttpResponse textResponse(int status, const QByteArray &text)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    // A newline is appended to every plain-text message.
    response.body = text + '\n';
    return response;
}

} // namespace

QByteArray displayLogicScript()
{
    // The function-local static loads the file once, on the first call, and later calls return the
    // same bytes.
    static const QByteArray script = resource(u"display_page.js"_s);
    return script;
}

QByteArray displayPageHtml()
{
    static const QByteArray page = [] {
        QByteArray html = resource(u"display_page.html"_s);
        // The marker in the HTML is replaced by the script, so the page carries its logic inline.
        // Without the marker the page would be served unchanged.
        html.replace("/*DISPLAY_LOGIC*/", displayLogicScript());
        return html;
    }();
    return page;
}

void addDisplayPages(HttpServer &http)
{
    http.addRoute(
        [](const HttpRequest &request) {
            // "/display" alone is also accepted, so it gets this handler's explanatory 404 rather
            // than the generic one.
            return request.path == u"/display"_s || request.path.startsWith(prefix);
        },
        [](std::shared_ptr<HttpExchange> exchange) {
            const HttpRequest &request = exchange->request();
            // The method is checked before the path, so a POST to any display address gets 405.
            if (request.method != "GET") {
                exchange->respond(textResponse(405, "Display pages answer GET only."));
                return;
            }
            // request.path is already percent-decoded. "/display/" leaves an empty id, which
            // keyProblem rejects, and "/display/a/b" is refused for its slash.
            const QString displayId = request.path.mid(prefix.size());
            if (!request.path.startsWith(prefix) || displayId.contains(u'/') ||
                keyProblem(displayId)) {
                exchange->respond(textResponse(
                    404, "No such display page. The address of a display is /display/{displayId}."));
                return;
            }
            HttpResponse page;
            page.contentType = "text/html; charset=utf-8";
            page.body = displayPageHtml();
            // The page may run only its inline script and styles, show only data: images and
            // connect only to this server.
            page.headers = {
                {"Content-Security-Policy",
                 "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                 "img-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                 "frame-ancestors 'none'"},
                {"X-Content-Type-Options", "nosniff"},
                {"Referrer-Policy", "no-referrer"},
            };
            exchange->respond(page);
        });
}

} // namespace scoriva::emulator
