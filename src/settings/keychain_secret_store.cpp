#include "settings/keychain_secret_store.h"

#include <stdexcept>

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include "platform/secret_service.h"

namespace mirelo {
namespace {

// Owns one job. A job that finished is deleted with its owner; a job that timed out is left to
// delete itself whenever its answer finally comes.
class JobRun {
  public:
    explicit JobRun(QKeychain::Job* job) : job_(job) {
        // By default a job deletes itself after finishing, but its error and text are still read
        // after the wait.
        job_->setAutoDelete(false);
        job_->setInsecureFallback(false);
    }
    ~JobRun() {
        // The job may still be waiting for its answer here, so it gets its self-deletion back
        // instead of being deleted in mid-request.
        if (timed_out_) {
            job_->setAutoDelete(true);
        } else {
            delete job_;
        }
    }
    JobRun(const JobRun&) = delete;
    JobRun& operator=(const JobRun&) = delete;

    // Runs the job to its end or until the time-out: "" on success, else the reason.
    std::string run(std::chrono::milliseconds timeout) {
        if (QCoreApplication::instance() == nullptr) {
            return "no Qt application object exists to run the credential store request";
        }
        bool finished = false;
        QEventLoop loop;
        QObject::connect(job_, &QKeychain::Job::finished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeout);
        job_->start();
        // A job may finish inside start(). quit() has no effect on a loop that is not running yet,
        // so entering it then would wait out the whole time-out.
        if (!finished) {
            // User input is held back during the wait, so a click or key press cannot start
            // another action in the middle of this one.
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        if (!finished) {
            // The job outlives this call, while its handler refers to `finished` and `loop`, which
            // end here.
            QObject::disconnect(job_, nullptr, &loop, nullptr);
            timed_out_ = true;
            // Whole seconds, rounded down: 30000 ms reads "30 s", 1500 ms reads "1 s".
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
            return "no answer from the credential store within " + std::to_string(seconds.count()) +
                   " s";
        }
        // A missing entry is an answer, not a failure; read() asks entry_missing() about it
        // afterwards.
        if (job_->error() != QKeychain::NoError && job_->error() != QKeychain::EntryNotFound) {
            return job_->errorString().toStdString();
        }
        return {};
    }

    bool entry_missing() const { return !timed_out_ && job_->error() == QKeychain::EntryNotFound; }

  private:
    QKeychain::Job* job_;
    bool timed_out_ = false;
};

}  // namespace

KeychainSecretStore::KeychainSecretStore(std::chrono::milliseconds timeout, std::string service)
    : timeout_(timeout), service_(std::move(service)) {}

SecretRead KeychainSecretStore::read(const std::string& key_name) {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(service_));
    job->setKey(QString::fromStdString(key_name));
    JobRun run(job);
    SecretRead result;
    result.error = run.run(timeout_);
    if (!result.error.empty()) {
        return result;
    }
    if (run.entry_missing() &&
        platform::credential_entry_is_locked(service_, key_name).value_or(false)) {
        // The store answers "no such entry" for an entry it kept locked: the user cancelled its
        // unlock prompt, or none could be shown. The key is there; it was not read.
        result.error = LOCKED_ENTRY_NOT_READ;
        return result;
    }
    result.ok = true;
    if (!run.entry_missing()) {
        result.value = job->textData().toStdString();
    }
    return result;
}

bool KeychainSecretStore::write(const std::string& key_name, const std::string& value,
                                std::string& error) {
    auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(service_));
    job->setKey(QString::fromStdString(key_name));
    job->setTextData(QString::fromStdString(value));
    JobRun run(job);
    error = run.run(timeout_);
    return error.empty();
}

std::string KeychainSecretStore::encrypt(const std::string&) {
    throw std::logic_error("the credential store keeps no companions");
}

std::string KeychainSecretStore::decrypt(const std::string&) {
    throw std::logic_error("the credential store keeps no companions");
}

// Every system but Windows keeps its keys in the credential store.
std::shared_ptr<SecretStore> create_secret_store() {
    return std::make_shared<KeychainSecretStore>();
}

}  // namespace mirelo
