// The benchmark's reference: a bare WebKitGTK window of the client's size
// that shows the same page files, read from a folder and served from the
// same app://main origin, with nothing of the client around it. Its only
// addition is an `invoke` that answers `engine_port` with the given port,
// so that the page finds the same engine.
//
//   bench-bare-window PAGE_FOLDER ENGINE_PORT
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Set once in main before the main loop; each request's path, which begins with "/", is appended
// to it as is.
std::string page_folder;

// Chosen by suffix alone and case-sensitive: "INDEX.HTML" is served as application/octet-stream.
const char* content_type(const std::string& path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  // A path containing ".." is refused with the same not-found error as a missing file, before any
  // file is read.
  if (path.find("..") != std::string::npos) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gchar* bytes = nullptr;
  gsize size = 0;
  // The whole file is read into memory; the error detail is discarded, so any read failure reaches
  // the page as not found.
  if (!g_file_get_contents((page_folder + path).c_str(), &bytes, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_free is given as the destroy function, so the stream frees bytes when it is destroyed and
  // they are not freed here.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type(path));
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench-bare-window PAGE_FOLDER ENGINE_PORT\n");
    return 2;
  }
  page_folder = argv[1];
  // atoi gives 0 for text that is not a number, and 0 is then what the page receives as the engine
  // port.
  const int port = std::atoi(argv[2]);
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The same size as the client's main window in its configuration, 1280 by 820.
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", on_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "app");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The object is frozen so the page cannot replace invoke; only 'engine_port' resolves, and every
  // other name rejects with 'not available'.
  const std::string shell =
      "window.__DPZ_SHELL__ = Object.freeze({invoke(name) { return name === 'engine_port' ? "
      "Promise.resolve(" +
      std::to_string(port) + ") : Promise.reject('not available'); }});";
  // Injected at document start in the top frame, so the object exists before any of the page's own
  // scripts run.
  WebKitUserScript* script =
      webkit_user_script_new(shell.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  // Host "main", path "/index.html": on_request reads page_folder + "/index.html".
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://main/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
