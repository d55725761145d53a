// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Requests from outside to end the program (Linux: SIGTERM at logout or shutdown, SIGINT from
// Ctrl+C in a terminal, SIGHUP when the terminal goes; Windows: Ctrl+C, Ctrl+Break and closing
// the console the program was started from). The shell answers them with its exit sequence, so
// that sharing stops properly instead of the process just dying. One object per process.
#pragma once

#include <QObject>

namespace scoriva {

class TerminationRequests : public QObject
{
    Q_OBJECT

public:
    explicit TerminationRequests(QObject *parent = nullptr);
    ~TerminationRequests() override;

Q_SIGNALS:
    // Delivered on the thread that made the object, once per request.
    void requested();
};

} // namespace scoriva
