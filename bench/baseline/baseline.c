// The smallest WebKitGTK program of ours: one window, one web view, one
// address from the command line. `--software` turns the engine's hardware
// acceleration off, the choice our window shell makes where no GPU serves, so
// the floor can be measured both ways. It proves the end-to-end harness before
// the application exists and is the floor the application's own start-up
// and memory figures are measured against. It is not the product: it takes
// its address from argv and has no policies.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <string.h>

static void on_load_failed_tls(WebKitWebView* view, const char* uri, GTlsCertificate* cert,
                               GTlsCertificateFlags errors, gpointer data) {
  (void)view;
  (void)cert;
  (void)data;
  // A test CA that is not trusted shows up here; say so instead of a blank page.
  fprintf(stderr, "quilo-baseline: TLS error %u for %s\n", (unsigned)errors, uri);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    printf("loaded %s\n", webkit_web_view_get_uri(view));
    fflush(stdout);
  }
}

int main(int argc, char** argv) {
  int software = argc == 3 && strcmp(argv[1], "--software") == 0;
  if (argc != 2 + software) {
    fprintf(stderr, "usage: quilo-baseline [--software] <address>\n");
    return 2;
  }
  const char* address = argv[argc - 1];
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "quilo-baseline: cannot open the display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "quilo-baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* view = webkit_web_view_new();
  if (software) {
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_tls), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
