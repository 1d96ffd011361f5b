// Revealing a file goes to the file manager's ShowItems call on the session
// bus: here a stub service on the private bus the tests run under.

#include "desktop/native/shell/reveal.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::shell {
namespace {

constexpr const char* interface_xml = R"XML(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)XML";

// A stand-in file manager owning the well-known name on its own connection
// and main loop, recording what it was asked to show.
class StubFileManager {
public:
    // The thread starts in the body, not in the initialiser list, because run() uses members
    // declared after thread_. The wait ends on success, on failure or after ten seconds, so a test
    // must ask ready() before it relies on the stub.
    StubFileManager() {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return state_ != State::Starting; });
    }
    ~StubFileManager() {
        if (loop_ != nullptr) g_main_loop_quit(loop_);
        thread_.join();
    }
    // False after a failure and also when the constructor's wait ran out with the state still
    // Starting.
    bool ready() {
        std::lock_guard lock(mutex_);
        return state_ == State::Owning;
    }
    // Returns a copy made under the lock, so the caller can compare it while the stub's thread
    // goes on.
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    enum class State { Starting, Owning, Failed };

    // GDBus calls a plain function, so the object comes in through `data`, the `this` given at
    // registration. It runs on the stub's thread.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<StubFileManager*>(data);
        if (std::string_view(method) == "ShowItems") {
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            // The iterator is allocated for us and freed below; the strings read with "&s" are
            // borrowed from `parameters`, so they are copied into shown_.
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            const gchar* uri = nullptr;
            std::lock_guard lock(self->mutex_);
            while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.emplace_back(uri);
            g_variant_iter_free(uris);
        }
        // Sent after the URIs are stored, so a caller that has its reply can already find them in
        // shown(). The null value is the empty result of a method without output arguments; a call
        // left unanswered would keep its caller waiting until the timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // The state changes under the lock so that the constructor can't miss the notice between
    // testing the state and going to sleep.
    void set(State state) {
        std::lock_guard lock(mutex_);
        state_ = state;
        changed_.notify_all();
    }

    void run() {
        GMainContext* context = g_main_context_new();
        // Must come before the object is registered: GDBus delivers method calls to the context
        // that is the thread's default at registration, and the loop below runs this one.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        // A connection of its own instead of GLib's shared one, so the call under test really
        // crosses the bus. The message bus flag makes GLib greet the bus during setup, which has
        // to happen before a name can be requested. `error` can serve both steps, since this one
        // runs only when the first gave an address.
        GDBusConnection* bus =
            address == nullptr ? nullptr
                               : g_dbus_connection_new_for_address_sync(
                                     address,
                                     static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                     nullptr, nullptr, &error);
        g_free(address);
        if (bus == nullptr) {
            if (error != nullptr) g_error_free(error);
            set(State::Failed);
        } else {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
            static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
            // Registered before the name is requested, so whoever sees the name owned also finds
            // the object behind it.
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            // Stays 0 when the request fails or times out, which then counts as Failed like every
            // answer other than 1.
            guint32 result = 0;
            if (reply != nullptr) {
                g_variant_get(reply, "(u)", &result);
                g_variant_unref(reply);
            }
            set(result == 1 ? State::Owning : State::Failed);
            if (result == 1) g_main_loop_run(loop_);
            g_dbus_node_info_unref(node);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(context);
        g_main_loop_unref(loop_);
        g_main_context_unref(context);
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    // Guards state_ and shown_, which the stub's thread writes and the test's thread reads.
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Starting;
    std::vector<std::string> shown_;
};

TEST(Reveal, a_file_is_shown_by_the_file_manager_on_the_session_bus) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    QB_REQUIRE(bus != nullptr && *bus != '\0', "needs a private session bus (run under dbus-run-session)");
    StubFileManager stub;
    ASSERT_TRUE(stub.ready()) << "the stub could not own org.freedesktop.FileManager1";

    test::TempDir dir;
    // The space and the hash must be escaped in a URI, as %20 and %23; a bare hash would cut the
    // path off and start a fragment.
    auto file = dir.path() / "Heat (1995) #1.mkv";
    // The temporary stream is closed at the end of this statement, so the file exists when it is
    // revealed.
    std::ofstream(file) << "x";
    auto shown = reveal_in_file_manager(file.string());
    ASSERT_TRUE(shown) << shown.error();
    // Success alone is not enough: the result also says who showed the file.
    EXPECT_EQ(*shown, RevealedBy::FileManager);
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    // Compares the whole list, so a second URI or a repeated call would fail as well.
    EXPECT_EQ(stub.shown(), std::vector<std::string>{uri});
    g_free(uri);
}

// Needs neither the stub nor a session bus, as the refusal comes from looking at the path.
TEST(Reveal, nothing_at_the_path_is_refused_without_asking_anyone) {
    EXPECT_EQ(reveal_in_file_manager("/nonexistent/quillbarrow/a.mkv").error(),
              "There is nothing at /nonexistent/quillbarrow/a.mkv to show.");
    // An empty path is refused like a missing one; its empty name leaves the two spaces in the
    // text.
    EXPECT_EQ(reveal_in_file_manager("").error(), "There is nothing at  to show.");
}

}  // namespace
}  // namespace qb::shell
