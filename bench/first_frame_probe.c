// Preloaded into a GTK program (LD_PRELOAD), so that the program itself is
// measured and carries no hook of its own. Once the program's first frame has
// been painted, the CLOCK_MONOTONIC time in nanoseconds and a line feed go to
// the file descriptor named by ORVIK_FIRST_FRAME_FD; then, by
// ORVIK_FIRST_FRAME_THEN:
//   exit (or unset)  the process ends at once: nothing after the frame counts
//   stop             the process stops itself (SIGSTOP), to be looked at
//                    exactly as it was at that frame; SIGCONT lets it go on
//   run              the process goes on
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

static gboolean afterPaint(GSignalInvocationHint* hint, guint count, const GValue* params,
                           gpointer data) {
    (void)hint;
    (void)count;
    (void)params;
    (void)data;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[32];
    const int length = snprintf(line, sizeof line, "%lld\n",
                                (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    if (write(reportFd, line, (size_t)length) != length) {
        perror("first-frame probe: report");
    }
    close(reportFd);
    if (strcmp(then, "stop") == 0) {
        raise(SIGSTOP);
    } else if (strcmp(then, "run") != 0) {
        _exit(0);
    }
    return FALSE; // once is enough
}

static void* toolkit(const char* name) {
    void* function = dlsym(RTLD_DEFAULT, name);
    if (function == NULL) {
        fprintf(stderr, "first-frame probe: %s not found\n", name);
        _exit(125);
    }
    return function;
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

// Once the toolkit is up: every surface's frame clock emits "after-paint"
// when it has painted a frame, and the first emission in the process is the
// first window's first frame.
static void watchFrames(void) {
    GType (*frameClockType)(void) = toolkit("gdk_frame_clock_get_type");
    gpointer (*classRef)(GType) = toolkit("g_type_class_ref");
    void (*classUnref)(gpointer) = toolkit("g_type_class_unref");
    guint (*lookup)(const char*, GType) = toolkit("g_signal_lookup");
    gulong (*addHook)(guint, GQuark, GSignalEmissionHook, gpointer, GDestroyNotify) =
        toolkit("g_signal_add_emission_hook");
    const GType type = frameClockType();
    gpointer frameClock = classRef(type);
    addHook(lookup("after-paint", type), 0, afterPaint, NULL, NULL);
    classUnref(frameClock);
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
