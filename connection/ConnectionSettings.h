// The process-wide record of where the connection keyfiles are, with the only
// ways the rest of the program reads or writes them: single values through
// the keyfile engine, fresh profiles from templates, and calls of the outside
// permissions handler. The save's life cycle is transaction/SaveSession.h's
// and the handler's start privileged/PermissionsHandler.h's: this class
// forwards to them. No toolkit dependency.
#ifndef ORVIK_CONNECTION_CONNECTIONSETTINGS_H
#define ORVIK_CONNECTION_CONNECTIONSETTINGS_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transaction/SaveSession.h"

class RunLock;
namespace permissions {
enum class Search; // privileged/PermissionsHandler.h
}

class ConnectionSettings {
public:
    // The one instance; created with empty fields on the first call.
    static ConnectionSettings& getInstance();

    // In normal mode the settle program may act on the system directory at
    // the same time (NetworkManager starting): from here on this process
    // holds the directory lock (privileged/RunLock.h) while it settles the
    // directory in init and while it saves, each time waiting, bounded, for
    // a settle program that holds it. Taken now, and held until init has
    // settled the directory. False, with one line on standard error, when it
    // could not be had; a wait is said on standard output.
    bool shareDirectoryWithSettle();

    // 0: system directory, 1: debug directory; then locates the keyfiles.
    void init(int runMode);

    void locateConnectionFiles();
    std::vector<std::string> listConnectionFiles();
    void findEthernetConnection(const std::vector<std::string>& fileNames);
    void findWifiConnection(const std::vector<std::string>& fileNames);
    // A variable that names no directory is said in one line on standard
    // error, with the directory used instead.
    std::string resolveDebugDirectory();

    std::string getEthernetPath() const;
    const std::string& getWifiPath() const;
    // The directory searched for keyfiles, exactly as chosen by init.
    const std::string& getDirectoryPath() const;

    // Reads and writes of single values go where NetworkManager reads: a key
    // given twice, or whose key or section name stands in another case, is
    // read from NetworkManager's line (keyfile/KeyfileLines.h) and written
    // there; every other key by the engine alone.

    // One value, at most 99 bytes; defaultValue for a missing file, section or key.
    std::string readValue(const std::string& section, const std::string& key,
                          const std::string& defaultValue, const std::string& path);
    // One value; false (with a line on standard error naming file and key) when
    // the keyfile could not be written.
    bool writeValue(const std::string& section, const std::string& key, const std::string& value,
                    const std::string& path);
    // One value as the whole line holds it (escapes and quotes left alone),
    // long enough for any SSID or password; none for a missing file, section
    // or key.
    std::optional<std::string> readRawValue(const std::string& section, const std::string& key,
                                            const std::string& path);
    // The Wi-Fi mode path holds as NetworkManager reads it: "infrastructure"
    // for a Wi-Fi profile without one; "" when path holds no Wi-Fi profile.
    std::string readWifiMode(const std::string& path);
    // As writeValue, for a value already in the keyfile's own encoding
    // (keyfile/KeyfileValue.h): written as given, never quoted.
    bool writeEncodedValue(const std::string& section, const std::string& key,
                           const std::string& value, const std::string& path);

    // Write the default profile and make it the current keyfile: under its
    // default name, or the first free name derived from it when that holds a
    // file other than the current keyfile. False when the file could not be
    // written (the path is set anyway).
    bool createDefaultEthernetConnection();
    bool createDefaultWifiConnection();

    // Where a fresh profile is started under its default name.
    std::string defaultEthernetPath() const;
    std::string defaultWifiPath() const;

    // A save: between beginSave and commitSave every read, write, template and
    // removal of a keyfile works on a private working copy; the commit puts
    // the changed keyfiles in place, each in one rename, and makes every
    // change durable. abandonSave (also when a save is begun again) drops the
    // working copies and the recorded keyfile paths go back to what they were.
    // A save begun while the directory lock cannot be had (above) returns
    // false, with a line, and its commit fails.
    bool beginSave();
    bool commitSave();
    void abandonSave();

    // Why the save failed: the file that could not be written (empty when
    // the commit failed as a whole) and the cause, in the words standard
    // error has. The first failure since beginSave is the cause; empty when
    // nothing failed.
    using SaveFailure = SaveSession::Failure;
    const SaveFailure& lastSaveFailure() const { return save.failure(); }

    // Removes a keyfile (with the commit, during a save); false when it exists
    // and could not be removed.
    bool removeConnectionFile(const std::string& path);

    // Writes the record of the Ethernet settings (transaction/SaveRecords.h).
    // During a save, what it replaced comes back when the save is abandoned
    // or its commit fails, and goes once the commit is done.
    bool writeEthernetRecord(const std::string& record, std::string& error);

    // The quote fix-up (keyfile/ListQuotes.h) over one keyfile; false when it
    // could not be rewritten. A missing file is left missing.
    bool unquoteListValues(const std::string& path);

    // Starts orvik-network-permissions-handler with the action and, when not
    // empty, the argument; never waits for it to end. True once the handler
    // runs; false when it could not be started (standard error says why).
    // When markFd is not -1 the child writes mark to it just before it
    // starts the handler, and failMark (when not 0) once it could not
    // (privileged/RollbackGuard.h).
    bool callPermissionsHandler(const std::string& action, const std::string& argument,
                                int markFd = -1, char mark = 0, char failMark = 0);
    // How the handler is looked for on PATH (privileged/PermissionsHandler.h);
    // Search::Path unless set.
    void setHandlerSearch(permissions::Search search) { handlerSearch = search; }
    permissions::Search getHandlerSearch() const { return handlerSearch; }

    // A save reached the disk but its finalize action could not be started:
    // the device has not applied it. The run then ends with a failure status.
    void recordUnappliedSave() { unappliedSave = true; }
    bool hasUnappliedSave() const { return unappliedSave; }

    ConnectionSettings(const ConnectionSettings&) = delete;
    ConnectionSettings& operator=(const ConnectionSettings&) = delete;

    ~ConnectionSettings();

private:
    ConnectionSettings();

    // The file that stands for path now: its working copy during a save.
    std::string currentFileOf(const std::string& path) const;
    bool writeWithFlags(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& path, int flags);
    bool createDefaultConnection(std::string& field, const char* stem, const std::string& bytes,
                                 const char* kind);
    // Where a new profile replacing `replacing` goes; "" when no name is free.
    std::string newProfilePath(const std::string& stem, const std::string& replacing) const;

    // Takes the directory lock when the directory is shared; false, with a
    // line for the start (atStart) or for a save, when it could not be had.
    bool takeDirectory(bool atStart);

    std::unique_ptr<RunLock> directoryLock; // none when the directory is not shared

    void noteFailure(const std::string& file, const std::string& cause) {
        save.noteFailure(file, cause);
    }

    std::string ethernetConnectionPath;
    std::string wifiConnectionPath;
    // Holds the directory through takeDirectory, and puts the two paths back
    // when a save is abandoned.
    SaveSession save;
    std::string networkManagerDirectoryPath;
    permissions::Search handlerSearch;
    bool unappliedSave = false;
    // The debug directory was said to be missing when it was chosen.
    bool missingDirectorySaid = false;
};

#endif
