/* A GTK paste target in a process of its own (built against GTK 3 and GTK 4): one window with
 * one entry. It prints, one line each, so a test sees exactly what a paste delivered:
 *   ACTIVE        when the window gets the keyboard focus,
 *   FOCUS-LOST    when it loses it,
 *   KEY <keyval> <hardware keycode>   for each key the entry's window receives,
 *   TEXT <text>   whenever the entry's text changes. */
#include <gtk/gtk.h>
#include <stdio.h>

static void say(const char* prefix, const char* text) {
    printf("%s%s\n", prefix, text);
    fflush(stdout);
}

static void on_changed(GtkEditable* editable, gpointer data) {
    (void)data;
#if GTK_MAJOR_VERSION >= 4
    say("TEXT ", gtk_editable_get_text(editable));
#else
    say("TEXT ", gtk_entry_get_text(GTK_ENTRY(editable)));
#endif
}

static void on_active(GObject* window, GParamSpec* spec, gpointer data) {
    (void)spec;
    (void)data;
    say(gtk_window_is_active(GTK_WINDOW(window)) ? "ACTIVE" : "FOCUS-LOST", "");
}

#if GTK_MAJOR_VERSION >= 4
static gboolean on_key(GtkEventControllerKey* controller, guint keyval, guint keycode,
                       GdkModifierType state, gpointer data) {
    (void)controller;
    (void)state;
    (void)data;
    printf("KEY %s %u\n", gdk_keyval_name(keyval), keycode);
    fflush(stdout);
    return FALSE;
}

static void on_close(GtkWindow* window, gpointer loop) {
    (void)window;
    g_main_loop_quit(loop);
}
#else
static gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    (void)widget;
    (void)data;
    printf("KEY %s %u\n", gdk_keyval_name(event->keyval), event->hardware_keycode);
    fflush(stdout);
    return FALSE;
}
#endif

int main(int argc, char** argv) {
    const char* title = argc > 1 ? argv[1] : "MireloGtkPasteTarget";
#if GTK_MAJOR_VERSION >= 4
    gtk_init();
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    GtkWidget* window = gtk_window_new();
    GtkWidget* entry = gtk_entry_new();
    gtk_window_set_child(GTK_WINDOW(window), entry);
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key), NULL);
    gtk_widget_add_controller(window, keys);
    g_signal_connect(window, "close-request", G_CALLBACK(on_close), loop);
#else
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
#endif
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 40);
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), NULL);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), NULL);
#if GTK_MAJOR_VERSION >= 4
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(entry);
    g_main_loop_run(loop);
#else
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    gtk_main();
#endif
    return 0;
}
