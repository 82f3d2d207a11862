/*
 * Turns the argument list into Options, stopping with an error at the first argument it cannot
 * accept. The rule that update settings need --automation is applied after the loop, so the
 * options may come in any order. A repeated option overwrites its earlier value.
 */
#include "options.hpp"

namespace inkden {

Result<Options> parse_options(const std::vector<std::string>& args, bool test_hooks) {
    Options o;
    o.test_hooks = test_hooks;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Tested inside the loop, so a build without test hooks still starts when the list is
        // empty.
        if (!test_hooks) return make_error("unknown option " + a + " (this build accepts no options)");
        if (a == "--automation") {
            o.automation = true;
        } else if (a == "--report-first-paint") {
            o.report_first_paint = true;
        } else if (a == "--data-dir") {
            if (i + 1 >= args.size() || args[i + 1].empty()) return make_error("--data-dir needs a folder");
            // Advancing `i` consumes the folder, so it is not parsed as an option.
            o.data_dir = args[++i];
        } else if (a.starts_with("--data-dir=")) {
            // 11 is the length of "--data-dir=".
            o.data_dir = a.substr(11);
            if (o.data_dir.empty()) return make_error("--data-dir needs a folder");
        } else if (a == "--update-endpoint" || a == "--update-pubkey") {
            if (i + 1 >= args.size()) return make_error(a + " needs a value");
            (a == "--update-endpoint" ? o.update_endpoint : o.update_pubkey) = args[++i];
        } else {
            return make_error("unknown option " + a +
                              " (accepted: --automation, --data-dir DIR, --report-first-paint, --update-endpoint URL, "
                              "--update-pubkey BASE64)");
        }
    }
    // The updater's settings are only replaceable in a test session, never in a writer's normal start.
    if ((o.update_endpoint || o.update_pubkey) && !o.automation)
        return make_error("--update-endpoint and --update-pubkey need --automation");
    return o;
}

}  // namespace inkden
