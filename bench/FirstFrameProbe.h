// Start-up measurement hook shared by the bare reference window and our own
// window: when the first window of the application has drawn its first
// frame, the CLOCK_MONOTONIC time in nanoseconds goes to the file descriptor
// named by ORVIK_BENCH_FRAME_FD and the process ends at once. With ORVIK_BENCH_HOLD set
// the window stays up (for screenshots) until the driver ends the process.
#ifndef ORVIK_BENCH_FIRSTFRAMEPROBE_H
#define ORVIK_BENCH_FIRSTFRAMEPROBE_H

#include <gtkmm.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

struct FirstFrameProbe {
    int fd = -1;
    bool hold = false;
    bool reported = false;

    // Runs once the frame clock has finished painting a frame: the window's
    // content has been rendered and handed to the display server.
    static void afterPaint(GdkFrameClock*, gpointer data) {
        auto* probe = static_cast<FirstFrameProbe*>(data);
        if (probe->reported)
            return;
        probe->reported = true;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::string line =
            std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec) + "\n";
        if (probe->fd >= 0) {
            if (write(probe->fd, line.data(), line.size()) < 0)
                std::perror("frame report");
            close(probe->fd);
        }
        // Nothing after the first frame is measured, teardown included.
        if (!probe->hold)
            _exit(0);
    }
};

inline void reportFirstFrame(const Glib::RefPtr<Gtk::Application>& app) {
    static FirstFrameProbe probe;
    const char* fdText = std::getenv("ORVIK_BENCH_FRAME_FD");
    probe.fd = fdText ? std::atoi(fdText) : -1;
    probe.hold = std::getenv("ORVIK_BENCH_HOLD") != nullptr;

    app->signal_window_added().connect([](Gtk::Window* window) {
        window->signal_realize().connect([window]() {
            GdkFrameClock* clock = window->get_frame_clock()->gobj();
            g_signal_connect(clock, "after-paint", G_CALLBACK(&FirstFrameProbe::afterPaint),
                             &probe);
        });
    });
}

#endif
