// How the toolkit draws when the environment does not say, and that an
// operator's own settings are kept.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/SoftwareRendering.h"

namespace {

const std::vector<std::string> kToolkitVariables = {"GSK_RENDERER", "GDK_DEBUG", "GDK_DISABLE"};
using Variables = std::map<std::string, std::string>;

// Runs fn in a child whose toolkit variables are exactly `set`; the child's
// exit status is the result, so nothing leaks into this process.
template <typename Fn> int inChild(const Variables& set, Fn&& fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& name : kToolkitVariables) {
            unsetenv(name.c_str());
        }
        for (const auto& v : set) {
            setenv(v.first.c_str(), v.second.c_str(), 1);
        }
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Variables toolkitVariables() {
    Variables now;
    for (const std::string& name : kToolkitVariables) {
        if (const char* value = std::getenv(name.c_str())) {
            now[name] = value;
        }
    }
    return now;
}

TEST(SoftwareRendering, CairoAndNoOpenGlUnlessTheEnvironmentSaysOtherwise) {
    // This toolkit is 4.8: OpenGL is switched off through GDK_DEBUG.
    ASSERT_LT(gtk_get_minor_version(), 16u);
    const Variables off = {{"GSK_RENDERER", "cairo"}, {"GDK_DEBUG", "gl-disable"}};
    struct Case {
        const char* what;
        Variables before;
        Variables after;
    };
    const std::vector<Case> cases = {
        {"nothing set", {}, off},
        {"the cairo renderer named", {{"GSK_RENDERER", "cairo"}}, off},
        {"another renderer", {{"GSK_RENDERER", "gl"}}, {{"GSK_RENDERER", "gl"}}},
        {"an empty renderer", {{"GSK_RENDERER", ""}}, {{"GSK_RENDERER", ""}}},
        {"GDK_DEBUG of the operator's", {{"GDK_DEBUG", "events"}}, {{"GDK_DEBUG", "events"}}},
        {"GDK_DEBUG set empty", {{"GDK_DEBUG", ""}}, {{"GDK_DEBUG", ""}}},
        {"GDK_DISABLE of the operator's",
         {{"GSK_RENDERER", "cairo"}, {"GDK_DISABLE", "vulkan"}},
         {{"GSK_RENDERER", "cairo"}, {"GDK_DISABLE", "vulkan"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int result = inChild(c.before, [&] {
            preferSoftwareRendering();
            return toolkitVariables() == c.after ? 0 : 1;
        });
        EXPECT_EQ(result, 0);
    }
}

// The GL driver's libraries in this process.
int glLibrariesLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int found = 0;
    while (std::getline(maps, line)) {
        if (line.find("_dri.so") != std::string::npos ||
            line.find("libEGL_mesa") != std::string::npos ||
            line.find("libGLX_mesa") != std::string::npos) {
            ++found;
        }
    }
    return found;
}

// Up to the first painted frame of a window: 0 when no GL driver was loaded
// on the way, 1 when one was, 2 without a display. The toolkit is started
// here directly: what this shows is that the switches chosen are the ones
// this toolkit obeys when it initialises. Whether the program lets it read
// them before its display is opened is a matter of the program's start, which
// tests/e2e/test_rendering.py checks on the built program.
int firstFrameLoadsGl() {
    if (!gtk_init_check()) {
        return 2;
    }
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), gtk_label_new("Orvik"));
    bool painted = false;
    gtk_widget_realize(window);
    g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint",
                     G_CALLBACK(+[](GdkFrameClock*, gpointer flag) {
                         *static_cast<bool*>(flag) = true;
                     }),
                     &painted);
    gtk_window_present(GTK_WINDOW(window));
    while (!painted) {
        g_main_context_iteration(nullptr, TRUE);
    }
    return glLibrariesLoaded() > 0 ? 1 : 0;
}

TEST(SoftwareRendering, TheToolkitLoadsNoGlDriverUpToTheFirstFrame) {
    const int chosen = inChild({}, [] {
        preferSoftwareRendering();
        return firstFrameLoadsGl();
    });
    ASSERT_NE(chosen, 2) << "no display";
    EXPECT_EQ(chosen, 0);
    // The check can see a driver: the toolkit's defaults load one.
    EXPECT_EQ(inChild({}, [] { return firstFrameLoadsGl(); }), 1);
    // An operator's own renderer is kept, and with it OpenGL.
    EXPECT_EQ(inChild({{"GSK_RENDERER", "gl"}}, [] {
                  preferSoftwareRendering();
                  return firstFrameLoadsGl();
              }),
              1);
}

} // namespace
