// Preloaded into a GTK program (LD_PRELOAD), so that the program itself is
// measured and carries no hook of its own. Once the program's first frame has
// been painted, the CLOCK_MONOTONIC time in nanoseconds and a line feed go to
// the file descriptor named by ORVIK_FIRST_FRAME_FD; then, by
// ORVIK_FIRST_FRAME_THEN:
//   exit (or unset)  the process ends at once: nothing after the frame counts
//   stop             the process stops itself (SIGSTOP), to be looked at
//                    exactly as it was at that frame; SIGCONT lets it go on
//   run              the process goes on
//   switch           the window's notebook turns to its second page (the
//                    Wi-Fi tab) at once; once the frame after that has been
//                    painted, two more lines follow (the time of the switch,
//                    the time of that frame) and the process ends
//
// The probe wakes only in a process that initialises the toolkit: wrappers
// that start the program (a shell, valgrind, unshare, env) pass it on
// untouched. There it takes its variables and LD_PRELOAD out of the
// environment before the toolkit reads any, so the program runs in the
// environment it was given and starts its own children without the probe.
// It links nothing: the toolkit's functions are looked up in the program.
#define _GNU_SOURCE
#include <glib-object.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int reportFd = -1;
static char then[8] = "exit";

static void* toolkit(const char* name) {
    void* function = dlsym(RTLD_DEFAULT, name);
    if (function == NULL) {
        fprintf(stderr, "first-frame probe: %s not found\n", name);
        _exit(125);
    }
    return function;
}

static void report(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[32];
    const int length = snprintf(line, sizeof line, "%lld\n",
                                (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    if (write(reportFd, line, (size_t)length) != length) {
        perror("first-frame probe: report");
    }
}

// The first notebook in the widget tree under widget, or NULL.
static gpointer findNotebook(gpointer widget) {
    gboolean (*isA)(GTypeInstance*, GType) = toolkit("g_type_check_instance_is_a");
    GType (*notebookType)(void) = toolkit("gtk_notebook_get_type");
    gpointer (*firstChild)(gpointer) = toolkit("gtk_widget_get_first_child");
    gpointer (*nextSibling)(gpointer) = toolkit("gtk_widget_get_next_sibling");
    if (isA((GTypeInstance*)widget, notebookType())) {
        return widget;
    }
    for (gpointer child = firstChild(widget); child != NULL; child = nextSibling(child)) {
        gpointer found = findNotebook(child);
        if (found != NULL) {
            return found;
        }
    }
    return NULL;
}

static void afterPaint(GObject* frameClock, gpointer window) {
    (void)frameClock;
    static int frames = 0;
    ++frames;
    if (strcmp(then, "switch") == 0) {
        if (frames == 1) {
            report();
            gpointer notebook = findNotebook(window);
            if (notebook == NULL) {
                fprintf(stderr, "first-frame probe: the window has no notebook\n");
                _exit(125);
            }
            void (*setPage)(gpointer, int) = toolkit("gtk_notebook_set_current_page");
            report();
            setPage(notebook, 1);
        } else if (frames == 2) {
            // The first frame painted after the switch.
            report();
            close(reportFd);
            _exit(0);
        }
        return;
    }
    if (frames > 1) {
        return;
    }
    report();
    close(reportFd);
    if (strcmp(then, "stop") == 0) {
        raise(SIGSTOP);
    } else if (strcmp(then, "run") != 0) {
        _exit(0);
    }
}

// Before the toolkit initialises: takes the probe's settings out of the
// environment. True when there is something to report to.
static gboolean takeSettings(void) {
    static gboolean taken = FALSE;
    if (taken) {
        return FALSE;
    }
    taken = TRUE;
    const char* fd = getenv("ORVIK_FIRST_FRAME_FD");
    const char* mode = getenv("ORVIK_FIRST_FRAME_THEN");
    if (mode != NULL && strlen(mode) < sizeof then) {
        strcpy(then, mode);
    }
    reportFd = fd != NULL ? atoi(fd) : -1;
    unsetenv("ORVIK_FIRST_FRAME_FD");
    unsetenv("ORVIK_FIRST_FRAME_THEN");
    unsetenv("LD_PRELOAD");
    return reportFd >= 0 && fcntl(reportFd, F_SETFD, FD_CLOEXEC) == 0;
}

static GType windowType;

// Runs after a widget's own realize: the first window realized is the one
// whose frames count. Its frame clock emits "after-paint" once a frame has
// been painted and handed to the display server; the handler comes after the
// toolkit's own, which it connected when it made the window's surface. (Other
// surfaces, such as the one the GL renderer may make for itself, have frame
// clocks of their own.)
static gboolean realized(GSignalInvocationHint* hint, guint count, const GValue* params,
                         gpointer data) {
    (void)hint;
    (void)count;
    (void)data;
    GTypeInstance* widget = (GTypeInstance*)((GObject* (*)(const GValue*))toolkit(
        "g_value_get_object"))(&params[0]);
    gboolean (*isA)(GTypeInstance*, GType) = toolkit("g_type_check_instance_is_a");
    if (widget == NULL || !isA(widget, windowType)) {
        return TRUE; // not a window: keep watching
    }
    gpointer (*frameClockOf)(gpointer) = toolkit("gtk_widget_get_frame_clock");
    gulong (*connect)(gpointer, const char*, GCallback, gpointer, GClosureNotify, GConnectFlags) =
        toolkit("g_signal_connect_data");
    connect(frameClockOf(widget), "after-paint", G_CALLBACK(afterPaint), widget, NULL, 0);
    return FALSE;
}

static void watchFrames(void) {
    GType (*widgetTypeOf)(void) = toolkit("gtk_widget_get_type");
    GType (*windowTypeOf)(void) = toolkit("gtk_window_get_type");
    guint (*lookup)(const char*, GType) = toolkit("g_signal_lookup");
    gulong (*addHook)(guint, GQuark, GSignalEmissionHook, gpointer, GDestroyNotify) =
        toolkit("g_signal_add_emission_hook");
    gpointer (*classRef)(GType) = toolkit("g_type_class_ref");
    void (*classUnref)(gpointer) = toolkit("g_type_class_unref");
    windowType = windowTypeOf();
    gpointer widgetClass = classRef(widgetTypeOf());
    addHook(lookup("realize", widgetTypeOf()), 0, realized, NULL, NULL);
    classUnref(widgetClass);
}

// The program reaches the toolkit's initialisation through one of these
// (gtkmm's application calls gtk_init).
void gtk_init(void) {
    const gboolean watch = takeSettings();
    void (*real)(void) = dlsym(RTLD_NEXT, "gtk_init");
    real();
    if (watch) {
        watchFrames();
    }
}

gboolean gtk_init_check(void) {
    const gboolean watch = takeSettings();
    gboolean (*real)(void) = dlsym(RTLD_NEXT, "gtk_init_check");
    const gboolean ready = real();
    if (watch && ready) {
        watchFrames();
    }
    return ready;
}
