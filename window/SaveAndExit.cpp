// "Save And Exit": saves the tab that is showing, writes the numeric record of
// the Ethernet settings, strips the engine's quotes from list values, and hands
// the saved connection to the permissions handler.
#include <string>
#include <vector>

#include "keyfile/KeyfileValue.h"
#include "privileged/PermissionsHandler.h"
#include "transaction/SaveRecords.h"
#include "trace/Trace.h"
#include "window/Dialogs.h"
#include "window/NetworkManagerWindow.h"

namespace {

// Runs a save's steps as one transaction: either all of them reach the
// keyfiles with the commit, or none does and the window's keyfile path is
// what it was. `attempted` is the keyfile the save was writing.
template <typename Steps>
bool saveAsOne(ConnectionSettings& settings, std::string& path, std::string& attempted,
               Steps steps) {
    const std::string kept = path;
    if (settings.beginSave() && steps() && settings.commitSave()) {
        return true;
    }
    attempted = path;
    settings.abandonSave();
    path = kept;
    return false;
}

// The dialog's line for a save that could not be written: the file and the
// cause, in the words standard error has.
std::string failureLine(const char* verb, const ConnectionSettings::SaveFailure& failure,
                        const std::string& attempted) {
    const std::string& file = failure.file.empty() ? attempted : failure.file;
    return std::string("Unable to ") + verb + " " + file +
           (failure.cause.empty() ? "" : ": " + failure.cause);
}

// The settings are on disk, but the handler that applies them could not be
// started: the operator is told, and the run ends once they close the dialog.
void reportUnappliedSave(ConnectionSettings& settings, const Glib::RefPtr<Gtk::Application>& app,
                         const std::string& kind) {
    settings.recordUnappliedSave();
    traceErr("Error: The " + kind + " settings were saved but could not be applied: " +
             permissions::handlerProgram + " could not be started");
    showClosingDialog(app, "Your " + kind + " settings were saved but could not be applied",
                      std::string("The program that applies them, ") + permissions::handlerProgram +
                          ", could not be started.");
}

} // namespace

std::vector<std::string> NetworkManagerWindow::ethernetFormValues() {
    EthernetCredentialsBox& form = ethernetGrid.getEthernetCredentialsBox();
    return {selectedEthernetMode, form.getIpAddress(), form.getSubnetMask(), form.getGateway(),
            form.getDnsServer()};
}

std::vector<std::string> NetworkManagerWindow::wifiFormValues() {
    WifiCredentials& credentials = wifiGrid.getWifiCredentials();
    std::vector<std::string> values = {selectedWifiMode, credentials.getSsid(),
                                       credentials.getPassword()};
    // The access-point panel may not have made its widgets yet.
    for (std::string& value : wifiGrid.getAPCredentials().shownValues()) {
        values.push_back(std::move(value));
    }
    return values;
}

void NetworkManagerWindow::onSaveAndExit() {
    const int page = notebook.get_current_page();
    if (page != 0 && page != 1) {
        return;
    }
    // Only the tab that shows is saved: typed edits on the other one are
    // not dropped without a word.
    const bool otherEdited = page == 0 ? wifiFormValues() != startWifiForm
                                       : ethernetFormValues() != startEthernetForm;
    if (otherEdited) {
        askAboutUnsavedEdits(page);
        return;
    }
    saveShownTabAndExit(page);
}

void NetworkManagerWindow::askAboutUnsavedEdits(int page) {
    const std::string shown = page == 0 ? "Ethernet" : "Wifi";
    const std::string other = page == 0 ? "Wifi" : "Ethernet";
    traceOut("The " + other + " tab has unsaved changes: asking before saving the " + shown +
             " tab");
    const std::string primary = "Your " + other + " changes will not be saved";
    unsavedEditsDialog.reset();
    unsavedEditsDialog = std::make_unique<Gtk::MessageDialog>(
        *this, primary, false, Gtk::MessageType::QUESTION, Gtk::ButtonsType::NONE, true);
    Gtk::MessageDialog& dialog = *unsavedEditsDialog;
    dialog.set_secondary_text("Save And Exit saves only the " + shown + " tab. Go back to the " +
                                  other + " tab to save its changes, or save the " + shown +
                                  " tab alone.",
                              false);
    dialog.add_button("Go Back to " + other, Gtk::ResponseType::CANCEL);
    dialog.add_button("Save " + shown + " Only", Gtk::ResponseType::ACCEPT);
    dialog.set_default_response(Gtk::ResponseType::CANCEL);
    nameMessageDialog(dialog, primary);
    dialog.set_modal(true);
    dialog.set_hide_on_close(true);
    // Destroyed at once when answered, as the error dialogs are.
    Gtk::MessageDialog* asked = &dialog;
    dialog.signal_response().connect([this, asked, page](int response) {
        asked->destroy();
        Glib::signal_idle().connect_once(sigc::track_obj(
            [this] {
                if (unsavedEditsDialog && unsavedEditsDialog->gobj() == nullptr) {
                    unsavedEditsDialog.reset();
                }
            },
            *this));
        if (response == Gtk::ResponseType::CANCEL) {
            notebook.set_current_page(page == 0 ? 1 : 0);
        } else if (response == Gtk::ResponseType::ACCEPT) {
            // Last: the save may close the window and end the run.
            saveShownTabAndExit(page);
        }
    });
    dialog.set_visible(true);
}

void NetworkManagerWindow::saveShownTabAndExit(int page) {
    const bool ethernet = page == 0;
    if (!(ethernet ? saveSelectedEthernetMode() : saveSelectedWifiMode())) {
        return;
    }
    const std::string& path = ethernet ? ethernetPath : wifiPath;
    std::string id;
    if (!path.empty()) {
        id = connectionSettings->readValue("connection", "id", "", path);
    }
    // Hiding the window ends the run and deletes the window: what comes
    // after it must not need the window.
    ConnectionSettings& settings = *connectionSettings;
    const Glib::RefPtr<Gtk::Application> app = get_application();
    if (ethernet) {
        set_visible(false);
        if (!settings.callPermissionsHandler("finalize_ethernet", id)) {
            reportUnappliedSave(settings, app, "Ethernet");
        }
    } else {
        if (!settings.callPermissionsHandler("finalize_wifi", id)) {
            reportUnappliedSave(settings, app, "Wifi");
        }
        set_visible(false);
    }
}

bool NetworkManagerWindow::saveSelectedEthernetMode() {
    if (selectedEthernetMode == "manual" || selectedEthernetMode == "auto") {
        return saveEthernetMode(selectedEthernetMode);
    }
    traceErr("Unexpected Ethernet mode: " + selectedEthernetMode);
    return false;
}

bool NetworkManagerWindow::saveEthernetMode(const std::string& mode) {
    // Validate before the reconcile step: a rejected save must leave every file
    // as it was.
    if (!(mode == "auto" || (mode == "manual" && validateEthernetValues()))) {
        traceErr("Invalid format for IP Address or Subnet Mask");
        return false;
    }
    // Every change of the save goes to working copies first; the commit puts
    // the keyfile in place in one step. The record comes before the commit:
    // a save whose record cannot be written is not saved, and the handler
    // reads the record only after the finalize action. A save refused after
    // the record was written puts back the one it replaced.
    std::string attempted;
    const bool saved = saveAsOne(*connectionSettings, ethernetPath, attempted, [&] {
        return reconcileEthernetFileWithMode() && writeEthernetSettingsToFile(mode) &&
               writeEthernetUpdateSettings() && unquoteListValues(ethernetPath);
    });
    if (!saved) {
        traceErr("Error: Unable to save the Ethernet settings to " + attempted);
        showErrorDialog(ethernetErrorDialog, "Your Ethernet settings could not be saved",
                        failureLine("write", connectionSettings->lastSaveFailure(), attempted));
        return false;
    }
    return true;
}

bool NetworkManagerWindow::saveSelectedWifiMode() {
    if (selectedWifiMode.empty()) {
        // No mode is chosen while the stored one cannot be shown; only the
        // operator's own choice changes or removes the profile.
        traceErr("Error: Wifi settings not saved: the mode stored in " + wifiPath +
                 " cannot be shown and no mode was chosen");
        // The mode choice is the field named: its first button stands for it
        // while none is selected.
        showErrorDialog(wifiErrorDialog, "Your Wifi settings could not be saved",
                        "Choose Client, Access Point or Disabled: the mode stored in " + wifiPath +
                            " cannot be shown",
                        &wifiGrid.getWifiModeBox().getDisabledButton());
        return false;
    }
    if (selectedWifiMode == "disabled") {
        std::string attempted;
        if (!saveAsOne(*connectionSettings, wifiPath, attempted,
                       [this] { return removeWifiSettingsFile(); })) {
            traceErr("Error: Unable to remove the Wifi settings file " + wifiPath);
            showErrorDialog(wifiErrorDialog, "Your Wifi settings could not be saved",
                            failureLine("remove", connectionSettings->lastSaveFailure(), wifiPath));
            return false;
        }
        return true;
    }
    if (selectedWifiMode == "ap" || selectedWifiMode == "infrastructure") {
        return saveWifiMode(selectedWifiMode);
    }
    traceErr("Unexpected Wi-Fi mode: " + selectedWifiMode);
    return false;
}

bool NetworkManagerWindow::saveWifiMode(const std::string& mode) {
    if (!validateWifiSecurity(mode)) {
        return false;
    }
    if (!(mode == "infrastructure" || (mode == "ap" && validateWifiValues()))) {
        traceErr("Invalid format for IP Address or Subnet Mask, or invalid wifi mode");
        return false;
    }

    // What the operator typed must make a profile NetworkManager loads and
    // WPA can use; a value left as stored is written back as it was, unjudged.
    WifiCredentials& credentials = wifiGrid.getWifiCredentials();
    struct Refused {
        std::string field;
        std::string problem;
        Gtk::Entry* entry;
    };
    std::vector<Refused> refused;
    if (!credentials.ssidUntouched()) {
        const std::string problem = keyfilevalue::ssidProblem(credentials.getSsid());
        if (!problem.empty()) {
            refused.push_back({"SSID", problem, &credentials.getSsidEntry()});
        }
    }
    if (!credentials.passwordUntouched() && !wifiKeyLeftAsStored(mode)) {
        const std::string problem =
            keyfilevalue::passwordProblem(credentials.getPassword(), !wifiKeyRequired(mode));
        if (!problem.empty()) {
            refused.push_back({"Password", problem, &credentials.getPasswordEntry()});
        }
    }
    if (!refused.empty()) {
        std::string traced;
        std::string shown;
        for (const Refused& r : refused) {
            traced += (traced.empty() ? "the " : "; the ") + r.field + " " + r.problem;
            shown += (shown.empty() ? "" : ", ") + r.field + " (" + r.problem + ")";
        }
        traceErr("Error: Wifi settings not saved: " + traced);
        showErrorDialog(wifiErrorDialog, "You entered invalid Wifi Credentials", "Invalid " + shown,
                        refused.front().entry);
        return false;
    }

    std::string attempted;
    const bool saved = saveAsOne(*connectionSettings, wifiPath, attempted, [&] {
        return reconcileWifiFileWithMode() && writeWifiSettingsToFile(mode) &&
               unquoteListValues(wifiPath);
    });
    if (!saved) {
        traceErr("Error: Unable to save the Wifi settings to " + attempted);
        showErrorDialog(wifiErrorDialog, "Your Wifi settings could not be saved",
                        failureLine("write", connectionSettings->lastSaveFailure(), attempted));
        return false;
    }
    return true;
}

bool NetworkManagerWindow::writeEthernetUpdateSettings() {
    std::string reason;
    if (!connectionSettings->writeEthernetRecord(
            formatEthernetUpdateRecord(ethernetUpdateMode, ethernetIpOctets, ethernetMaskOctets,
                                       ethernetGatewayOctets),
            reason)) {
        traceErr("Error: Unable to create the file.");
        traceErr("Error: " + reason);
        return false;
    }
    traceOut(std::string("File created at ") + kEthernetUpdateSettingsPath);
    return true;
}

bool NetworkManagerWindow::unquoteListValues(const std::string& path) {
    return connectionSettings->unquoteListValues(path);
}
