# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The camera's picture on the control page, in a real browser (headless Chromium through Selenium):
mcpt-web passes mcpt-camera's MJPEG stream on from the camera's socket file behind its own login;
the picture runs at the frame rate and follows the head. Exits 77 (a skip for CTest) when the
browser, its driver, Selenium or OpenCV is missing."""
import os
import shutil
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    import rig as camera_rig
    from rig import USER, PASSWORD, until
except ImportError:
    webdriver = None
CHROMIUM, DRIVER = shutil.which('chromium'), shutil.which('chromedriver')
if webdriver is None or not CHROMIUM or not DRIVER:
    print('Chromium, its driver, Selenium or OpenCV missing: skipped')
    sys.exit(77)

# The frame mark's bits read off the picture as the page shows it (a canvas copy of the image).
READ_MARK = '''
const img = document.getElementById('camera');
if (!img.naturalWidth) return null;
const c = document.createElement('canvas');
c.width = img.naturalWidth; c.height = img.naturalHeight;
const g = c.getContext('2d');
g.drawImage(img, 0, 0);
const side = Math.floor(c.width / 64), bits = [];
for (let bit = 0; bit < 128; bit++) {
  const x = (bit % 64) * side + (side >> 1), y = Math.floor(bit / 64) * side + (side >> 1);
  const p = g.getImageData(x, y, 1, 1).data;
  bits.push(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] >= 128 ? 1 : 0);
}
return [c.width, c.height, bits];
'''


def _grid(bits):
    import numpy as np
    return (np.array(bits, np.uint8).reshape(2, 64) * 255).astype(np.uint8)


def _expand(grey):
    import numpy as np
    # One value a block becomes blocks of 5 pixels, a strip of a 320-pixel frame as frame_mark reads it.
    return np.kron(grey, np.ones((5, 5), np.uint8))


class Page(unittest.TestCase):
    def test_the_page_shows_the_moving_picture(self):
        rig = camera_rig.Rig()
        profile = tempfile.mkdtemp(prefix='mcpt-camera-browser-')
        driver = None
        try:
            rig.set_up()
            url = rig.start_web()
            # The camera's socket file: its owner and group only.
            self.assertEqual(os.stat(rig.local_socket).st_mode & 0o777, 0o660)
            # The picture is behind the page's login like everything else.
            with self.assertRaises(urllib.error.HTTPError) as e:
                urllib.request.urlopen(url + '/camera.mjpeg', timeout=10)
            self.assertEqual(e.exception.code, 401)

            options = webdriver.ChromeOptions()
            options.binary_location = CHROMIUM
            for flag in ('--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                         '--disable-dev-shm-usage', '--window-size=1280,1000', f'--user-data-dir={profile}'):
                options.add_argument(flag)
            if os.geteuid() == 0:
                options.add_argument('--no-sandbox')
            driver = webdriver.Chrome(service=Service(DRIVER), options=options)
            driver.set_page_load_timeout(20)
            driver.get(f'http://{USER}:{PASSWORD}@127.0.0.1:{rig.web_port}/')

            def mark():
                answer = driver.execute_script(READ_MARK)
                return (answer[0], answer[1], camera_rig.frame_mark(_expand(_grid(answer[2])))) if answer else None

            first = until('the picture on the page', lambda: (lambda m: m if m and m[2] else None)(mark()))
            self.assertEqual(first[:2], (320, 180))
            time.sleep(1.0)
            later = mark()[2]
            # At least 5 frames a second reach the page (the camera makes 15).
            self.assertGreaterEqual((later['number'] - first[2]['number']) % 65536, 5)
            rig.move_pan(1422)
            until('the page showing the head moved',
                  lambda: (lambda m: m and m[2] and m[2]['pan'] == rig.axis_property('pan', 'Position'))(mark()))
            self.assertEqual(driver.execute_script("return document.getElementById('camera-state').hidden"), True)
        finally:
            if driver:
                driver.quit()
            shutil.rmtree(profile, ignore_errors=True)
            codes = {name: rig.stop(name) for name in ('web',)}
            self.assertEqual(codes['web'], 0)
            self.assertEqual(rig.tear_down(), 0)


if __name__ == '__main__':
    unittest.main()
