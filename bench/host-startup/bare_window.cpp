// The reference for the start-up benchmark: a bare WebKitGTK window that loads one static page from a custom
// scheme and reports its first paint exactly as `inkden --report-first-paint` does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>

static const char kPage[] =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><div class=\"content\">墨巢</div></body></html>";

// Set by main's first statement, so the figure covers gtk_init, the context, the window, the page
// load and the two frames, but nothing that happens before main.
static std::chrono::steady_clock::time_point start;

static void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  webkit_uri_scheme_request_finish(request, stream, std::strlen(kPage), "text/html");
  g_object_unref(stream);
}

static void painted(GObject* object, GAsyncResult* result, gpointer) {
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Stays at -1 when the script fails, so the line is still printed with its wall-clock time.
  double page = -1;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, nullptr)) {
    page = jsc_value_to_double(value);
    g_object_unref(value);
  }
  std::printf("bare: first-paint %.1f (page %.1f)\n", ms, page);
  // A piped stdout is usually fully buffered, and the process goes on in gtk_main after this line.
  std::fflush(stdout);
}

static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static bool done = false;
  if (event != WEBKIT_LOAD_FINISHED || done) return;
  // Latched so that a second finished load cannot report again.
  done = true;
  // A frame callback runs before its frame is painted, so the second, nested one shows that the
  // first frame has gone by. The -1 says the script is null-terminated.
  webkit_web_view_call_async_javascript_function(
      view, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return performance.now();", -1, nullptr,
      nullptr, nullptr, nullptr, painted, nullptr);
}

int main(int argc, char** argv) {
  start = std::chrono::steady_clock::now();
  gtk_init(&argc, &argv);
  const char* data = argc > 1 ? argv[1] : "/tmp/inkden-bare-window";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data,
                                                                      "base-cache-directory", data, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
