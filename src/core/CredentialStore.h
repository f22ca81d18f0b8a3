#pragma once
// Where the API key lives: the platform's credential store (QtKeychain), or
// memory only. Every operation is asynchronous: it returns at once and calls
// its callback later from the calling thread's event loop, so the GUI thread
// never waits for a store that prompts the user or does not answer.

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <memory>

namespace xp {

struct CredentialResult {
    // False when the store could not be reached or refused the request (no
    // Secret Service, a cancelled unlock prompt, ...). A missing entry is
    // not a failure: it reads as an empty key.
    bool ok = false;
    QString key;     // the key read (reads only)
    QString error;   // why it failed; never holds the key
};

class CredentialStore {
public:
    using Done = std::function<void(const CredentialResult&)>;
    virtual ~CredentialStore() = default;

    virtual void read_key(Done done) = 0;
    // Stores the key; an empty key removes the entry.
    virtual void write_key(const QString& key, Done done) = 0;
};

// The key as the Windows credential manager holds it: UTF-16LE without a
// terminator, as the Credential Manager's own edit page and cmdkey write
// it. Reading takes that and the UTF-8 bytes of earlier versions of this
// program: a blob with a zero byte (a key has none, so only UTF-16 of Latin
// letters and digits has them) or one that is no valid UTF-8 is UTF-16 when
// its size is even. Platform-independent, so that it is tested everywhere.
QByteArray encode_credential_blob(const QString& key);
QString decode_credential_blob(const QByteArray& blob);

// Runs one operation to its end in a local event loop. For the command-line
// tool only: the GUI thread never waits on the store.
CredentialResult wait_for_result(const std::function<void(CredentialStore::Done)>& start);

// Keeps the key in memory; for tests and as the stand-in when no platform
// store exists. Results arrive through the event loop like the platform
// store's; with hold set they wait until release() (a prompt still open).
class MemoryCredentialStore final : public CredentialStore {
public:
    explicit MemoryCredentialStore(bool available = true) : available_(available) {}
    void read_key(Done done) override;
    void write_key(const QString& key, Done done) override;

    void set_available(bool available) { available_ = available; }
    void set_hold(bool hold) { hold_ = hold; }
    // Delivers the held results (on the next event loop turn).
    void release();
    QString stored() const { return key_; }
    int reads() const { return reads_; }
    int writes() const { return writes_; }

private:
    void deliver(std::function<void()> finish);

    bool available_;
    bool hold_ = false;
    QString key_;
    int reads_ = 0;
    int writes_ = 0;
    std::deque<std::function<void()>> held_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Windows Credential Manager, macOS Keychain or the Secret Service on Linux,
// through QtKeychain. Its plaintext fallback stays disabled. A job is never
// destroyed before it has finished: QtKeychain's Secret Service backend
// calls back into the job when a prompt ends, however late that is.
class KeychainCredentialStore final : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("xhtmlprep"),
                                     QString entry = QStringLiteral("api_key"));
    ~KeychainCredentialStore() override;
    void read_key(Done done) override;
    void write_key(const QString& key, Done done) override;

private:
    QString service_;
    QString entry_;
    // Receives the jobs' results; destroyed with the store, which then drops
    // results still to come (the jobs still end and delete themselves).
    std::unique_ptr<QObject> receiver_;
};

} // namespace xp
