#include "window/Dialogs.h"

void nameMessageDialog(Gtk::MessageDialog& dialog, const Glib::ustring& primary) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(dialog.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   primary.c_str(), -1);
    // A button's own name is its raw label with the mnemonic mark, to which
    // the text shown on it is added; only that text is left.
    for (Gtk::ResponseType response :
         {Gtk::ResponseType::OK, Gtk::ResponseType::CANCEL, Gtk::ResponseType::ACCEPT}) {
        if (Gtk::Widget* button = dialog.get_widget_for_response(response)) {
            gtk_accessible_reset_property(GTK_ACCESSIBLE(button->gobj()),
                                          GTK_ACCESSIBLE_PROPERTY_LABEL);
        }
    }
}

void showClosingDialog(const Glib::RefPtr<Gtk::Application>& app, const Glib::ustring& primary,
                       const Glib::ustring& secondary) {
    // Owned by the toolkit: it goes when the operator closes it.
    auto* dialog = Gtk::make_managed<Gtk::MessageDialog>(primary, false, Gtk::MessageType::INFO,
                                                         Gtk::ButtonsType::OK, true);
    dialog->set_secondary_text(secondary, false);
    nameMessageDialog(*dialog, primary);
    if (app) {
        app->add_window(*dialog);
    }
    dialog->signal_response().connect([dialog](int) { dialog->destroy(); });
    dialog->present();
}
