// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "keychain_credential_store.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

struct JobDeleter
{
    // Freed with deleteLater: the coroutine resumes from inside the job's finished signal, where
    // the job must not be deleted yet.
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

template<typename JobType>
std::unique_ptr<JobType, JobDeleter> makeJob(const QString &service, const QString &key)
{
    std::unique_ptr<JobType, JobDeleter> job(new JobType(service));
    // Without auto-delete the job outlives finished, so its error and data can still be read; the
    // unique_ptr is its only owner.
    job->setAutoDelete(false);
    // A platform without a credential store must fail, never keep the secret in a plain file.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Runs the job to its end.
QCoro::Task<> run(QKeychain::Job *job)
{
    // Subscribed before start, so a job that finishes within start() is not missed.
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
}

CredentialStoreError storeError(const QKeychain::Job &job)
{
    QString text = job.errorString().trimmed();
    // A blank error text would show nothing, so a general one takes its place.
    if (text.isEmpty())
        text = u"The credential store failed."_s;
    return CredentialStoreError(text);
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service) : _service(std::move(service)) {}

QCoro::Task<std::optional<QByteArray>> KeychainCredentialStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(_service, key);
    co_await run(job.get());
    // A missing entry is no error here: the key simply has no secret.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw storeError(*job);
    co_return job->binaryData();
}

QCoro::Task<> KeychainCredentialStore::write(QString key, QByteArray secret)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(_service, key);
    job->setBinaryData(secret);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError)
        throw storeError(*job);
}

QCoro::Task<> KeychainCredentialStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(_service, key);
    co_await run(job.get());
    // Removing a key that is not there counts as done.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw storeError(*job);
}

} // namespace scoriva
