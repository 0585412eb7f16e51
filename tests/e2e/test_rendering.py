"""The program as the device starts it draws with the cairo renderer and never
sets up OpenGL: no GL driver is in the process when its first frame has been
painted, in either mode, and a second start loads none either. The first
frame is caught by the first-frame probe preloaded into the real binary,
which stops the program there; the program has no hook of its own."""

import re
import unittest

import harness

# The GL driver's pieces: the vendor-neutral dispatch libraries, the driver
# itself and what it pulls in.
GL_DRIVER = re.compile(r"/(libGL|libEGL|libGLX|libGLES|libGLdispatch|libglapi|libgbm|libgallium)"
                       r"[^/]*$|_dri\.so$|/dri/")


def gl_driver(paths):
    return [path for path in paths if GL_DRIVER.search(path)]


class Rendering(harness.AppTestCase):

    def test_no_gl_driver_at_the_first_frame(self):
        cases = [
            # mode, the environment's toolkit variables, GL expected
            ("debug", {}, False),
            ("normal", {}, False),
            # An operator who turns OpenGL off themselves gets exactly that.
            ("debug", {"GDK_DEBUG": "gl-disable"}, False),
            # The check sees a driver where there is one: an operator's own
            # GL renderer is kept, and with it OpenGL.
            ("debug", {"GSK_RENDERER": "gl"}, True),
        ]
        # The harness starts the program without the toolkit's switches, as
        # the desktop entry does.
        for mode, variables, expect_gl in cases:
            with self.subTest(mode=mode, variables=variables), self.app_run(
                    mode=mode, env=variables, first_frame=True) as app:
                mapped = app.stopped_at_first_frame()
                app.resume()
                if expect_gl:
                    self.assertTrue(gl_driver(mapped), mapped)
                else:
                    self.assertEqual(gl_driver(mapped), [])
                # The run goes on as any other, and ends as any other.
                app.window()
                harness.press(app.button("Exit Without Saving"))
                self.assertEqual(app.wait_exit(), 0)
                expected = [["unlock"], ["rollback"], ["rollback"]] if mode == "normal" \
                    else [["rollback"]]
                self.assertEqual(app.wait_handler_calls(len(expected)), expected)

    @unittest.skipIf(harness.emulated(),
                     "under an emulator strace sees the emulator's calls, not the program's")
    def test_a_second_start_opens_no_gl_driver(self):
        first = self.start_app(mode="debug")
        first.window()
        second = self.start_app(mode="debug", strace=["open", "openat"])
        self.assertEqual(second.wait_exit(), 0)
        self.assertIn("Orvik Network Manager is already running: showing its window",
                      second.stdout_lines())
        calls = [call for _, _, call in second.trace_lines()]
        # The libraries it did open are in the trace: the check can see them.
        self.assertTrue(any("libgtk-4.so" in call for call in calls), calls[:20])
        self.assertEqual([call for call in calls
                          if any(gl_driver([word.strip('",')]) for word in call.split())], [])


if __name__ == "__main__":
    harness.main()
