/*
 * Blocks in GTK's own dialog loop until the user answers, then clears pending events so the dialog
 * leaves the screen.
 */
#include "platform_linux/warning_dialog.hpp"

#include <gtk/gtk.h>

#include <string>

namespace platform_linux {

bool show_warning_dialog(std::string_view title, std::string_view text) {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    const std::string body(text);
    // The text goes in through "%s", so a percent sign in it, as in "50% full", is shown as it
    // stands.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return true;
}

}  // namespace platform_linux
