/*
 * Shows the packaged pages in WebKit views under a private scheme and passes the calls those pages
 * make to the Bridge. One web context, one settings object and one token are made up front and
 * shared by the views that create_view builds; a ViewBinding per view leads the static signal
 * callbacks back to this object. A navigation is first judged by on_decide_policy, and its
 * documents are then answered by serve from the asset table. A page call enters through
 * on_message, which checks the token and answers once the Bridge has a result. set_bridge must run
 * before pages make calls, because calls are refused until then.
 */
#include "web.hpp"

#include <libsoup/soup.h>

#include <cstdio>
#include <random>

#include "core/mime.hpp"
#include "core/navigation.hpp"
#include "shell.hpp"

namespace inkden::gtk {

// User data for the per-view signal handlers. bindings_ holds these by pointer, so the address
// given to g_signal_connect stays valid when more views are added.
struct Web::ViewBinding {
    Web* web;
    std::string label;
    // Null while create_view is still wiring the content manager, filled in as soon as the view
    // exists and before it can load anything.
    WebKitWebView* view;
};

namespace {

// Draws 32 hex digits, four bits from each draw, so 128 bits in all. Masking with 15 keeps the
// index inside the 16-character table: a draw of 0x2f selects index 15, the digit f.
std::string random_token() {
    std::random_device device;
    std::string token;
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) token += hex[device() & 15];
    return token;
}

// "http://127.0.0.1:8003" -> "http://127.0.0.1/*": CORS allow-list patterns have no port.
std::string allowlist_pattern(const std::string& api_base) {
    const std::string origin = origin_of(api_base);
    const auto scheme_end = origin.find("://");
    // An empty result tells create_view to leave the CORS allow-list unset.
    if (origin.empty() || scheme_end == std::string::npos) return {};
    std::string host = origin.substr(scheme_end + 3);
    if (host.front() != '[') host = host.substr(0, host.find(':'));
    return origin.substr(0, scheme_end) + "://" + host + "/*";
}

// Declared early because create_view connects them; the definitions follow in a later unnamed
// namespace.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer);
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer);
gboolean on_view_close(WebKitWebView* view, gpointer);

}  // namespace

// The scheme has to be registered before a view loads an address on it, so that happens here and
// not in create_view. WebKit keeps `this` as callback data, so the object must stay at one address
// for as long as the context serves requests.
Web::Web(const PackagedConfig& config, const AssetTable& assets, GtkShell& shell, const Options& options,
         const std::filesystem::path& web_data_dir, const std::filesystem::path& web_cache_dir)
    : config_(config),
      assets_(assets),
      shell_(shell),
      options_(options),
      url_scope_(config.url_scope),
      token_(random_token()) {
    // Gives persistent site data and disposable cache separate roots. The context takes its own
    // reference to the manager, which is why the local one is dropped right after.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", web_data_dir.c_str(), "base-cache-directory", web_cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    webkit_web_context_register_uri_scheme(context_, config_.scheme.c_str(), on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Secure: pages are a secure context (clipboard, crypto). CORS-enabled: module scripts and fetch work within it.
    webkit_security_manager_register_uri_scheme_as_secure(security, config_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config_.scheme.c_str());

    settings_ = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(settings_, TRUE);
    webkit_settings_set_default_charset(settings_, "utf-8");
    // Keeps a swipe from walking the page history.
    webkit_settings_set_enable_back_forward_navigation_gestures(settings_, FALSE);
    if (options_.test_hooks) webkit_settings_set_enable_developer_extras(settings_, TRUE);

    // WebKit lets only one context per process accept automation, which fits the single context
    // made here. Console messages go to standard output so that the process driving the run can
    // read them.
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings_, TRUE);
    }
}

// Releases only this object's reference to the settings; views hold their own.
Web::~Web() {
    if (settings_) g_object_unref(settings_);
    // The context lives as long as the process: web views still reference it while the windows go away.
}

// Returns a widget with a floating reference, which the container it is packed into takes over.
// The binding stores the bare pointer and does not keep the view alive.
WebKitWebView* Web::create_view(const std::string& label) {
    auto binding = std::make_unique<ViewBinding>(ViewBinding{this, label, nullptr});

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Limits injection to pages of the private scheme, so a page from another scheme never
    // receives the script that carries the token.
    const std::string allow = config_.scheme + "://*/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    const std::string source = bridge_script(kBridgeHandlerName, token_);
    // Injecting at document start puts the bridge in place before the page's own scripts run. Top
    // frame only means that embedded frames get no token.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandlerName, nullptr);
    // The detail after "::" restricts on_message to this one handler name. No view uses the
    // content manager yet, so no message can arrive between registering the handler and connecting
    // the signal.
    g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
                     G_CALLBACK(on_message), binding.get());

    const gboolean automation = options_.automation ? TRUE : FALSE;
    // The context, the content manager and the automation flag can be set only at construction,
    // hence g_object_new with properties instead of setters afterwards.
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                     "settings", settings_, "is-controlled-by-automation", automation, nullptr));
    g_object_unref(ucm);
    binding->view = view;

    const std::string pattern = allowlist_pattern(config_.settings.api_base);
    if (!pattern.empty()) {
        // Lets pages on the private scheme fetch from the API host although its origin differs
        // from theirs. The array must end in null.
        const char* cors[] = {pattern.c_str(), nullptr};
        webkit_web_view_set_cors_allowlist(view, cors);
    }
    // Only the navigation policy needs the binding, for the scheme, the URL scope and the shell;
    // the handlers below work from their arguments alone.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), binding.get());
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    if (options_.automation) g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);

    bindings_.push_back(std::move(binding));
    return view;
}

void Web::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) { static_cast<Web*>(self)->serve(request); }

// Every path finishes the request exactly once, either through `fail` or with the response at the
// end. The asset is decompressed anew for each request.
void Web::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto fail = [request](const std::string& message) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    };
    // The scheme handler receives every host under the scheme, so the whole origin is compared
    // before the path is looked up.
    if (origin_of(uri ? uri : "") != config_.origin()) return fail(std::string("unknown address ") + (uri ? uri : ""));

    const char* path = webkit_uri_scheme_request_get_path(request);
    auto resolved = assets_.resolve(path ? path : "/");
    if (!resolved) return fail(resolved.error());
    auto bytes = decompress(*resolved->record);
    if (!bytes) return fail(bytes.error());

    // WebKit may read the stream after this function returns, so the bytes move to the heap and
    // are deleted when the last reference to the GBytes goes. Reading body->size() below is valid
    // because gbytes is still held here.
    auto* body = new std::string(std::move(*bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    // Based on the resolved path, not the requested one, so that the type describes the bytes
    // actually sent if the two differ.
    const std::string type(content_type_for(resolved->path));
    // Textual types get a charset: "text/html" is sent as "text/html; charset=utf-8", while
    // "image/png" stays as it is.
    const bool text = type.starts_with("text/") || type == "application/json" || type == "image/svg+xml";
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", (text ? type + "; charset=utf-8" : type).c_str());
    // No content-security policy is configured; documents are served without one.
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Drops the local references only; WebKit holds its own to what it still has to read.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(gbytes);
}

void Web::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* web = static_cast<Web*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "inkden");
    // Zero defaults cover a version with fewer parts: "1.4" is reported as 1.4.0.
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(web->config_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // WebDriver's "new window" gets the main view: the host has a fixed set of windows.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                         // host_window skips windows that are no longer alive, so this gives null
                         // once main has been destroyed.
                         auto* w = static_cast<Web*>(self);
                         HostWindow* main = w->shell_.host_window("main");
                         return main ? main->view() : nullptr;
                     }),
                     web);
}

// Must be called before the load finishes, or the event is missed; run does so before entering the
// main loop. The state belongs to the signal connection and is deleted with it, which keeps it
// valid for the asynchronous callback while the view lives.
void Web::report_first_paint(WebKitWebView* view, std::chrono::steady_clock::time_point start) {
    struct State {
        std::chrono::steady_clock::time_point start;
        bool done = false;
    };
    auto* state = new State{start};
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
            auto* s = static_cast<State*>(data);
            if (event != WEBKIT_LOAD_FINISHED || s->done) return;
            // Set before the script is started, so a later reload of the view prints no second
            // line.
            s->done = true;
            // Two animation frames after the load event: the first frame with the mounted interface has been drawn.
            webkit_web_view_call_async_javascript_function(
                v,
                "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return "
                "performance.now();",
                -1, nullptr, nullptr, nullptr, nullptr,
                +[](GObject* object, GAsyncResult* result, gpointer data) {
                    auto* s = static_cast<State*>(data);
                    // Taken when the script's answer reaches this process, so it includes the trip
                    // back from the web process.
                    const auto ms =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s->start);
                    // Also the page's own share: from the start of its navigation to the paint.
                    double page = -1;
                    // A failed script yields null. The line is then still printed, with the page
                    // share left at -1.0.
                    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object),
                                                                                                result, nullptr)) {
                        page = jsc_value_to_double(value);
                        g_object_unref(value);
                    }
                    std::printf("inkden: first-paint %.1f (page %.1f)\n", ms.count(), page);
                    // Standard output is block-buffered when piped; without the flush a waiting
                    // reader would see the line much later.
                    std::fflush(stdout);
                },
                s);
        }),
        state, +[](gpointer data, GClosure*) { delete static_cast<State*>(data); }, GConnectFlags(0));
}

// Answers either at once with a refusal or later from the bridge callback. It returns TRUE on each
// path to tell WebKit that the reply is taken care of.
gboolean Web::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* binding = static_cast<ViewBinding*>(data);
    Web* web = binding->web;
    char* text = jsc_value_to_json(value, 0);
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
    // fails the next check. A value without a JSON form arrives as null text and is parsed as
    // "null", with the same outcome.
    Json message = Json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    // The order matters: keys may be looked up only once the message is known to be an object.
    if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "malformed host call");
        return TRUE;
    }
    const std::string command = message["command"].get<std::string>();
    // Only the injected script knows the token; a frame of another origin posting to the handler is refused.
    if (!message.contains("token") || message["token"] != web->token_ || !web->bridge_) {
        webkit_script_message_reply_return_error_message(reply, (command + " not allowed from this frame").c_str());
        return TRUE;
    }
    const char* uri = webkit_web_view_get_uri(binding->view);
    // Label and origin come from the binding and the view's current address, not from the message,
    // so a page cannot state who it is.
    Caller caller{binding->label, origin_of(uri ? uri : "")};
    Json args = message.contains("args") ? message["args"] : Json(nullptr);
    // A missing "args" and an explicit null both reach the bridge as an empty object.
    if (args.is_null()) args = Json::object();

    // The bridge may answer after this handler has returned, so the reply and the context are kept
    // alive until then. The callback releases both, so it has to run exactly once, and on the main
    // loop's thread because it touches WebKit objects.
    webkit_script_message_reply_ref(reply);
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    web->bridge_->invoke(caller, command, std::move(args), [reply, context](Result<Json> result) {
        if (result) {
            // Invalid UTF-8 in a result is replaced rather than thrown as an exception. The page
            // receives JSON text, not an object: a result of {"ok":true} arrives as a string of 11
            // characters.
            const std::string json = result->dump(-1, ' ', false, Json::error_handler_t::replace);
            JSCValue* v = jsc_value_new_string(context, json.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
        } else {
            webkit_script_message_reply_return_error_message(reply, result.error().c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    });
    return TRUE;
}

gboolean Web::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
    // Response decisions are left to WebKit's default. This test must precede the cast below,
    // since they are of a different class that has no navigation action.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* binding = static_cast<ViewBinding*>(data);
    Web* web = binding->web;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // A clicked link counts as a gesture even when WebKit does not flag the action as one.
    const bool gesture = webkit_navigation_action_is_user_gesture(action) ||
                         webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    switch (decide_navigation(web->config_.scheme, web->url_scope_, uri ? uri : "", new_window, gesture)) {
        case NavigationDecision::Allow: webkit_policy_decision_use(decision); break;
        case NavigationDecision::OpenExternally:
            // The view stays on its page while the desktop's default application gets the address.
            // A failed launch is not reported to the page.
            webkit_policy_decision_ignore(decision);
            (void)web->shell_.open_url(uri);
            break;
        case NavigationDecision::Block: webkit_policy_decision_ignore(decision); break;
    }
    // The decision has been made, so WebKit's default handler must not decide again.
    return TRUE;
}

namespace {

// Both branches settle the request before returning TRUE, which stops WebKit's default handling.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // The interface reads room invitations from the clipboard; nothing else is granted.
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
    // Keep editing and inspection; drop navigation and "open in new window" items, which would leave the app.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    // Walks a copy because removing an item changes the menu's own list, and the loop would
    // otherwise step on from a node already freed.
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: webkit_context_menu_remove(menu, item); break;
            default: break;
        }
    }
    // Frees the list nodes only; the items belong to the menu.
    g_list_free(items);
    // TRUE suppresses the menu. If it held only back, forward, stop and reload, nothing is left
    // and no empty popup appears.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// Termination by the API is one the host itself asked for, so the page is not brought back in that
// case.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // A crashed or memory-killed page is reloaded; unsaved text survives in its local-storage stash.
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

// gtk_widget_get_toplevel returns the topmost ancestor even when that is no window, possibly the
// view itself, hence the type check before destroying it.
gboolean on_view_close(WebKitWebView* view, gpointer) {
    // Test build under WebDriver: closing a browsing context destroys its window (WebKitWebDriver needs that).
    if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_WINDOW(top)) gtk_widget_destroy(top);
    return TRUE;
}

}  // namespace

}  // namespace inkden::gtk
