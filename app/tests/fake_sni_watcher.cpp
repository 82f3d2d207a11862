// A stand-in for a desktop's status-notifier host, for the tray test (e2e/host-tray.test.mjs): it owns
// org.kde.StatusNotifierWatcher on the session bus and prints "item <sender> <path>" for every item that registers.
#include <gio/gio.h>

#include <cstdio>
#include <string>

// GDBus checks incoming calls against this description, so the handlers below can count on the
// declared names and argument types.
static const char kIntrospection[] = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

static GVariantBuilder* items;

// Answers the watcher's methods. A registration is printed for the test and announced as a signal;
// other methods are simply acknowledged.
static void on_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
                    GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const char* service = nullptr;
        // The & form borrows the string from params instead of copying it, so service must not be
        // freed or kept after the call.
        g_variant_get(params, "(&s)", &service);
        // Items register either a bus name (object at /StatusNotifierItem) or an object path on their own name.
        const std::string path = service[0] == '/' ? service : "/StatusNotifierItem";
        std::printf("item %s %s\n", sender, path.c_str());
        // Standard output to a pipe is buffered in blocks, so without the flush a test reading it
        // could wait for a line already printed.
        std::fflush(stdout);
        g_variant_builder_add(items, "s", (std::string(sender) + path).c_str());
        // A null destination broadcasts the signal to whoever listens on the bus.
        g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
    }
    // Runs for both methods. An invocation left without a reply would keep the caller waiting
    // until its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                        gpointer) {
    // Claims that a host is present, because a tray item may fall back to another kind of icon if
    // told there is none.
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
}

int main() {
    items = g_variant_builder_new(G_VARIANT_TYPE("as"));
    GError* error = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!info || !bus) {
        std::fprintf(stderr, "fake watcher: %s\n", error ? error->message : "no bus");
        return 1;
    }
    // The third entry is the property setter, left null since the properties are declared
    // read-only.
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name appear
    // finds the object already there.
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr, nullptr,
                                      &error);
    // Both callbacks are delivered by the main loop below. "ready" tells the test that items may
    // register now; if the name is lost or cannot be had, the process ends with 1.
    g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, gpointer) {
            std::printf("ready\n");
            std::fflush(stdout);
        },
        +[](GDBusConnection*, const char*, gpointer) {
            std::fprintf(stderr, "fake watcher: name lost\n");
            std::exit(1);
        },
        nullptr, nullptr);
    // Nothing quits this loop, so the process runs until it is killed or loses the name.
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}
