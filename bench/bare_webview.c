/* The yardstick of the start-up and idle benchmarks: a bare WebKitGTK
 * window, the least a program with a web page on this desktop can be. One
 * GtkWindow of the main window's size with one WebKitWebView in the default
 * web context showing a one-line page; it prints "loaded" on stdout when the
 * page's load has finished, and with --exit-on-load then exits.
 *
 * With --load URL it shows that page instead and waits for its title to
 * begin with "rates ": it prints the title (a page's measurement) and exits.
 *
 *   bench_bare_webview [--exit-on-load | --load URL]
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean exit_on_load = FALSE;

static void on_title(GObject* view, GParamSpec* spec, gpointer data) {
  (void)spec;
  (void)data;
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (title == NULL || strncmp(title, "rates ", 6) != 0) return;
  printf("%s\n", title);
  fflush(stdout);
  gtk_main_quit();
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("loaded\n");
  fflush(stdout);
  if (exit_on_load) gtk_main_quit();
}

int main(int argc, char** argv) {
  exit_on_load = argc > 1 && strcmp(argv[1], "--exit-on-load") == 0;
  const char* url = argc > 2 && strcmp(argv[1], "--load") == 0 ? argv[2] : NULL;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (url != NULL) {
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>bare</title><p>A bare window.</p>", NULL);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
