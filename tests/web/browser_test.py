# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The control page in a real browser (headless Chromium through Selenium) against mcpt-web on
127.0.0.1 and the head service on the simulated head, on a private bus. Exits 77 (a skip for CTest)
when the browser, its driver or Selenium is missing."""
import os
import shutil
import sys
import tempfile
import time
import unittest
import urllib.error

sys.path.insert(0, os.path.dirname(__file__))
import rig  # noqa: E402

try:
    from selenium import webdriver
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.chrome.service import Service
except ImportError:
    webdriver = None

SKIP = 77
CHROMIUM = shutil.which('chromium')
DRIVER = shutil.which('chromedriver')


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ('--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', '--window-size=1280,1000',
                 f'--user-data-dir={profile}'):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')  # Chromium's sandbox refuses to run as root
    return webdriver.Chrome(service=Service(DRIVER), options=options)


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = rig.Rig()
        cls.rig.set_up()
        cls.profile = tempfile.mkdtemp(prefix='mcpt-web-browser-')
        cls.driver = browser(cls.profile)
        cls.driver.set_page_load_timeout(20)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)
        code = cls.rig.tear_down()
        if code != 0:
            raise AssertionError(f'mcpt-web exited with {code}')

    # --- helpers ---------------------------------------------------------------------------

    def open(self, password=rig.PASSWORD):
        self.driver.get(f'http://{rig.USER}:{password}@127.0.0.1:{self.rig.port}/')

    def logged_in(self):
        """The page is up and its WebSocket brings the head's state."""
        self.open()
        rig.until('the page connected', lambda: self.text('link') == 'connected')

    def el(self, id_):
        return self.driver.find_element(By.ID, id_)

    def text(self, id_):
        try:
            return self.el(id_).text
        except Exception:
            return ''

    def click(self, id_):
        self.el(id_).click()

    def fill(self, id_, value):
        e = self.el(id_)
        e.clear()
        e.send_keys(str(value))

    def message(self):
        e = self.el('message')
        return e.text if e.is_displayed() else ''

    def standing(self, name):
        return rig.until(f'{name} standing', lambda: not self.rig.axis(name)['moving'], 30)

    def homed(self):
        self.click('home')
        rig.until('homing to end', lambda: not self.rig.head()['homing'] and self.rig.axis('tilt')['homed'], 60)

    # --- tests, in the order they run (unittest sorts them by name) -------------------------

    def test_0_wrong_password_is_refused(self):
        self.open('not-the-password')
        self.assertEqual(self.driver.find_elements(By.ID, 'stop'), [])
        # The API refuses the same credentials.
        with self.assertRaises(urllib.error.HTTPError) as refused:
            self.rig.opener('not-the-password').open(self.rig.url + '/api/head', timeout=10)
        self.assertEqual(refused.exception.code, 401)

    def test_1_refusal_is_shown(self):
        self.logged_in()
        # Before homing the bounded tilt axis refuses to move.
        self.fill('goto-pan', 0)
        self.fill('goto-tilt', 45)
        self.click('goto')
        rig.until('the refusal on the page', lambda: 'not homed' in self.message())
        # A drive of the joystick that the service refuses is shown too (Stop says who stopped).
        self.click('stop')
        rig.until('the stop said', lambda: self.message() == "Stopped by operator's STOP.")
        drag = ActionChains(self.driver)
        drag.move_to_element(self.el('joystick')).click_and_hold().move_by_offset(0, -80).perform()
        rig.until('the drive refused on the page', lambda: 'not homed' in self.message())
        ActionChains(self.driver).release().perform()

    def test_2_stop_during_homing(self):
        self.logged_in()
        self.click('home')
        rig.until('homing to run', lambda: self.rig.head()['homing'])
        rig.until('the progress on the page', lambda: 'homing…' in self.text('homing'))
        self.click('stop')
        rig.until('homing to end', lambda: not self.rig.head()['homing'], 5)
        self.assertFalse(self.rig.axis('tilt')['homed'])

    def test_3_joystick_moves_pan_and_release_stops_it(self):
        self.logged_in()
        self.homed()
        before = self.rig.axis('pan')['position']
        stick = self.el('joystick')
        drag = ActionChains(self.driver)
        drag.move_to_element(stick).click_and_hold().move_by_offset(80, 0).perform()
        rig.until('pan to move', lambda: self.rig.axis('pan')['position'] > before + 2000)
        self.assertFalse(self.rig.axis('tilt')['moving'])
        ActionChains(self.driver).release().perform()
        self.standing('pan')
        at = self.rig.axis('pan')['position']
        time.sleep(0.3)
        self.assertEqual(self.rig.axis('pan')['position'], at)

    def test_4_go_to_and_presets_move_the_head_where_they_say(self):
        self.logged_in()
        if not self.rig.axis('tilt')['homed']:
            self.homed()
        self.fill('speed', 40000)
        self.fill('goto-pan', 90)
        self.fill('goto-tilt', 45)
        self.click('goto')
        rig.until('the go-to', lambda: (self.rig.axis('pan')['position'], self.rig.axis('tilt')['position'])
                  == (12800, 6400) and not self.rig.axis('pan')['moving'], 30)
        self.fill('preset-name', 'door')
        self.click('preset-save')
        rig.until('the preset listed', lambda: 'door' in self.text('presets'))
        self.fill('goto-pan', 300)
        self.fill('goto-tilt', 120)
        self.click('goto')
        rig.until('the second go-to', lambda: (self.rig.axis('pan')['position'], self.rig.axis('tilt')['position'])
                  == (42667, 17067) and not self.rig.axis('tilt')['moving'], 30)
        self.driver.find_element(By.CSS_SELECTOR, '.preset-go[data-preset="door"]').click()
        rig.until('the preset reached', lambda: (self.rig.axis('pan')['position'], self.rig.axis('tilt')['position'])
                  == (12800, 6400) and not self.rig.axis('tilt')['moving'], 30)
        self.driver.save_screenshot(os.path.join(os.getcwd(), 'web-page.png'))
        print(f'screenshot: {os.path.join(os.getcwd(), "web-page.png")}', file=sys.stderr)
        self.driver.find_element(By.CSS_SELECTOR, '.preset-remove[data-preset="door"]').click()
        rig.until('the preset gone', lambda: 'door' not in self.text('presets'))
        self.assertEqual(self.rig.head()['presets'], {})

    def test_5_stop_during_a_move(self):
        self.logged_in()
        if not self.rig.axis('tilt')['homed']:
            self.homed()
        self.fill('speed', 5000)
        self.fill('goto-pan', 180)
        self.fill('goto-tilt', 45)
        self.click('goto')
        rig.until('pan to move', lambda: self.rig.axis('pan')['moving'])
        self.el('stop').click()
        self.standing('pan')
        self.assertNotEqual(self.rig.axis('pan')['position'], 25600)

    def test_6_closing_the_tab_during_a_drag_stops_the_axis(self):
        self.logged_in()
        first = self.driver.current_window_handle
        self.driver.switch_to.new_window('tab')
        self.logged_in()
        self.fill('speed', 20000)
        drag = ActionChains(self.driver)
        drag.move_to_element(self.el('joystick')).click_and_hold().move_by_offset(-80, 0).perform()
        rig.until('pan to move', lambda: self.rig.axis('pan')['moving'])
        self.driver.close()
        closed = time.monotonic()
        self.driver.switch_to.window(first)
        self.standing('pan')
        self.assertLess(time.monotonic() - closed, 1.0)


if __name__ == '__main__':
    if webdriver is None or CHROMIUM is None or DRIVER is None:
        print('skipped: chromium, chromedriver or python3-selenium is missing', file=sys.stderr)
        sys.exit(SKIP)
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
