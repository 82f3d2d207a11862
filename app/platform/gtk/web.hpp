// The WebKit side of the backend: one web context shared by both windows (so they share local storage), the
// private scheme serving the packaged documents, the bridge's script and message handler, the navigation policy
// and, in the test build, WebDriver automation.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/assets.hpp"
#include "core/bridge.hpp"
#include "core/config.hpp"
#include "core/options.hpp"
#include "core/scopes.hpp"

namespace inkden::gtk {

class GtkShell;

class Web {
public:
    Web(const PackagedConfig& config, const AssetTable& assets, GtkShell& shell, const Options& options,
        const std::filesystem::path& web_data_dir, const std::filesystem::path& web_cache_dir);
    ~Web();

    void set_bridge(Bridge* bridge) { bridge_ = bridge; }
    // A web view for the window `label` (not loading anything yet).
    WebKitWebView* create_view(const std::string& label);
    // "<scheme>://localhost/<url>"
    std::string address(const std::string& url) const { return config_.origin() + "/" + url; }
    WebKitWebContext* context() const { return context_; }
    // Prints "inkden: first-paint <ms>" (ms since `start`) once the main document has painted (benchmarks).
    void report_first_paint(WebKitWebView* view, std::chrono::steady_clock::time_point start);

    struct ViewBinding;

private:
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer binding);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer binding);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    void serve(WebKitURISchemeRequest* request);

    const PackagedConfig& config_;
    const AssetTable& assets_;
    GtkShell& shell_;
    const Options& options_;
    UrlScope url_scope_;
    Bridge* bridge_ = nullptr;
    std::string token_;
    WebKitWebContext* context_ = nullptr;
    WebKitSettings* settings_ = nullptr;
    std::vector<std::unique_ptr<ViewBinding>> bindings_;
};

}  // namespace inkden::gtk
