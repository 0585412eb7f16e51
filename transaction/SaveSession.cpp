/*
 * Runs one save as a unit that either takes effect whole or is undone. begin opens it,
 * writeEthernetRecord may swap the record while it is open, and commit or abandon closes it. A
 * non-null transaction_ marks a save as open, and a failed commit passes through abandon.
 */
#include "transaction/SaveSession.h"

#include "trace/Trace.h"
#include "transaction/KeyfileTransaction.h"
#include "transaction/SaveRecords.h"

#include <utility>

SaveSession::SaveSession(std::string& ethernetPath, std::string& wifiPath, DirectoryHold hold)
    : ethernetPath_(ethernetPath), wifiPath_(wifiPath), hold_(std::move(hold)) {}

// Defined here because unique_ptr needs the complete types to delete them.
SaveSession::~SaveSession() = default;

void SaveSession::noteFailure(const std::string& file, const std::string& cause) {
    if (failure_.cause.empty()) {
        failure_ = {file, cause};
    }
}

bool SaveSession::begin() {
    // Comes before the paths are copied, so the copies never hold values an open save had changed.
    // It also calls release before the first take, so release must tolerate a hold not taken.
    abandon();
    failure_ = {};
    transaction_ = std::make_unique<KeyfileTransaction>();
    savedEthernetPath_ = ethernetPath_;
    savedWifiPath_ = wifiPath_;
    // Held until the save is committed or abandoned: the settle program
    // would take its working copies for leftovers and its record for one
    // that a power cut left.
    refused_ = !hold_.take();
    return !refused_;
}

bool SaveSession::commit(const std::string& directory) {
    if (transaction_ == nullptr) {
        return true;
    }
    if (refused_) {
        abandon();
        return false;
    }
    if (!transaction_->commit(directory)) {
        traceErr("Error: Unable to save the connection files: " + transaction_->error());
        // The error is read before abandon destroys the transaction that holds it.
        noteFailure("", transaction_->error());
        abandon();
        return false;
    }
    // With the transaction gone, a later abandon leaves the new paths alone.
    transaction_.reset();
    if (savedRecord_ != nullptr) {
        savedRecord_->keep();
        savedRecord_.reset();
    }
    hold_.release();
    return true;
}

void SaveSession::abandon() {
    if (savedRecord_ != nullptr) {
        // The record must not tell of a save that was not made.
        std::string reason;
        if (savedRecord_->restore(reason)) {
            traceOut(std::string("Restored ") + kEthernetUpdateSettingsPath);
        } else {
            traceErr(std::string("Error: Unable to restore ") + kEthernetUpdateSettingsPath +
                     ": " + reason);
        }
        savedRecord_.reset();
    }
    if (transaction_ != nullptr) {
        transaction_.reset();
        ethernetPath_ = savedEthernetPath_;
        wifiPath_ = savedWifiPath_;
    }
    hold_.release();
    refused_ = false;
}

bool SaveSession::writeEthernetRecord(const std::string& record, std::string& error) {
    if (transaction_ == nullptr) {
        return writeEthernetUpdateRecord(kEthernetUpdateSettingsPath, record, error);
    }
    // If the record was A and the save writes B, then C, abandoning brings back A.
    if (savedRecord_ != nullptr) {
        // Written again in the same save: what the save replaced stays aside.
        if (!writeEthernetUpdateRecord(kEthernetUpdateSettingsPath, record, error)) {
            noteFailure(kEthernetUpdateSettingsPath, error);
            return false;
        }
        return true;
    }
    auto replacement = std::make_unique<RecordReplacement>();
    if (!replacement->replace(kEthernetUpdateSettingsPath, record, error)) {
        noteFailure(kEthernetUpdateSettingsPath, error);
        return false;
    }
    // Stored only after success, so abandon never restores a replacement that failed.
    savedRecord_ = std::move(replacement);
    return true;
}
