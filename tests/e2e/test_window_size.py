"""One window size, 525x475, whichever tab and mode shows, measured without a
window manager (as on a bare panel): through the accessibility tree and as the
X server has the window. Everything the operator needs, the two buttons
included, lies inside it."""

import os
import subprocess

import harness
from harness import extents, find_all, find_one, wait_for

SIZE = (525, 475)

ADHOC = """[connection]
id=Lab
type=wifi

[wifi]
mode=adhoc
ssid=Lab
"""


def x_geometry():
    """The window's size as the X server has it."""
    found = subprocess.run(["xdotool", "search", "--name", f"^{harness.WINDOW_TITLE}$",
                            "getwindowgeometry", "--shell"], capture_output=True, text=True,
                           check=True).stdout
    values = dict(line.split("=", 1) for line in found.split() if "=" in line)
    return int(values["WIDTH"]), int(values["HEIGHT"])


def label_shown(app, text):
    return lambda: find_all(app.current_page(), role="label", name=text)


# Each case: what, the profiles, then the steps and for each the label its
# layout shows once it is in place.
CASES = [
    ("static Ethernet, then DHCP", None,
     [(lambda app: None, "DNS Server"),
      (lambda app: app.choose("Dynamic IP"), "Dynamic IP")]),
    ("access point, client, disabled", None,
     [(lambda app: app.select_tab("Wifi"), "Channel (2.4 GHz)"),
      (lambda app: app.choose("Client"), "SSID"),
      (lambda app: app.choose("Disabled"), "Disabled"),
      (lambda app: app.choose("Access Point"), "Channel (2.4 GHz)"),
      (lambda app: app.select_tab("Ethernet"), "DNS Server")]),
    ("a Wi-Fi mode the form cannot show", {"lab.nmconnection": ADHOC},
     [(lambda app: app.select_tab("Wifi"), "Disabled")]),
]


class WindowSize(harness.AppTestCase):

    def test_one_size_in_every_tab_and_mode(self):
        for what, files, steps in CASES:
            profiles = harness.SAMPLE_PROFILES if files is None else self.profiles(files)
            with self.subTest(what), self.app_run(mode="debug", profiles=profiles) as app:
                window = app.window()
                for step, shown in steps:
                    step(app)
                    wait_for(label_shown(app, shown), 10, f"{shown!r} shown")
                    self.assertEqual(extents(window)[2:], SIZE)
                    self.assertEqual(x_geometry(), SIZE)
                    for name in ("Save And Exit", "Exit Without Saving"):
                        x, y, w, h = extents(find_one(window, role="push button", name=name))
                        self.assertTrue(x >= 0 and y >= 0 and x + w <= SIZE[0]
                                        and y + h <= SIZE[1], (name, x, y, w, h))
                    # Every field of the page lies inside the window too.
                    for field in find_all(app.current_page(), role="text"):
                        x, y, w, h = extents(field)
                        self.assertLessEqual(y + h, SIZE[1], (shown, x, y, w, h))


if __name__ == "__main__":
    harness.main()
