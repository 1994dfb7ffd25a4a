// The modal Yes/No box, shown on the main thread for a caller on any thread.
#include "shell/impl.hpp"

#include <future>

namespace shell {

// Blocks the caller until the box is answered. Off the main thread, the box is posted to the GTK
// loop and the answer comes back through a promise; false also means the loop was not alive to
// show it.
bool App::ask_yes_no(std::string_view title, std::string_view text) {
  auto show = [this, title = std::string(title), text = std::string(text)]() -> GtkWidget* {
    auto* main = impl_->find("main");
    // The text goes through "%s", so a percent sign in it is shown as it is.
    auto* dialog = gtk_message_dialog_new(main ? GTK_WINDOW(main->window) : nullptr,
                                          GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // Enter activates the focused button, so No gets the focus as well.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
    if (auto* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO)) gtk_widget_grab_focus(no);
    return dialog;
  };
  if (on_main_thread()) {
    auto* dialog = show();
    // Runs a nested loop, so the main thread goes on handling events while it waits. Closing the
    // box without a choice counts as No.
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == GTK_RESPONSE_YES;
  }
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  if (!post([show, answer] {
        auto* dialog = show();
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
              (*static_cast<std::shared_ptr<std::promise<bool>>*>(data))->set_value(response == GTK_RESPONSE_YES);
              gtk_widget_destroy(GTK_WIDGET(d));
            }),
            give(std::make_unique<std::shared_ptr<std::promise<bool>>>(answer)),
            [](gpointer data, GClosure*) { drop<std::shared_ptr<std::promise<bool>>>(data); }, GConnectFlags(0));
        // Returns to the loop at once; the response handler answers later.
        gtk_window_present(GTK_WINDOW(dialog));
      }))
    return false;
  return future.get();
}

}  // namespace shell
