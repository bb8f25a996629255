# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The page's stops and dead-man in a real browser (headless Chromium through Selenium and CDP)
against mcpt-web and the head service on the simulated head: each stop latches a held joystick
until it is let go, the page says who stopped, and a page that freezes (paused JavaScript, a
stopped browser), loses its link (a relay of the test's own that black-holes it) or its focus
stops driving for good. Exits 77 when the browser, its driver or Selenium is missing."""
import os
import select
import signal
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import rig  # noqa: E402
from browser_test import CHROMIUM, DRIVER, SKIP, browser, webdriver  # noqa: E402

if webdriver is not None:
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys


class Relay:
    """127.0.0.1:port forwarded to the page's server; `cut` black-holes every link (nothing is
    passed on either way, nothing closed) until `mend`."""

    def __init__(self, target):
        self.target = target
        self.listener = socket.socket()
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.open = threading.Event()
        self.open.set()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            client, _ = self.listener.accept()
            server = socket.create_connection(('127.0.0.1', self.target))
            threading.Thread(target=self.pump, args=(client, server), daemon=True).start()

    def pump(self, a, b):
        peers = {a: b, b: a}
        while True:
            self.open.wait()
            ready, _, _ = select.select(list(peers), [], [], 0.05)
            if not self.open.is_set():
                continue
            for s in ready:
                data = s.recv(65536)
                if not data:
                    a.close()
                    b.close()
                    return
                peers[s].sendall(data)


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        kids = []
        for task in os.listdir(f'/proc/{p}/task') if os.path.isdir(f'/proc/{p}/task') else []:
            try:
                with open(f'/proc/{p}/task/{task}/children') as f:
                    kids += [int(k) for k in f.read().split()]
            except OSError:
                pass
        out += kids
        todo += kids
    return out


class Stops(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = rig.Rig()
        cls.rig.set_up()
        cls.relay = Relay(cls.rig.port)
        cls.profile = rig.tempfile.mkdtemp(prefix='mcpt-web-browser-')
        cls.driver = browser(cls.profile)
        cls.driver.set_page_load_timeout(20)
        cls.driver.get(f'http://{rig.USER}:{rig.PASSWORD}@127.0.0.1:{cls.relay.port}/')
        rig.until('the page connected', lambda: cls.driver.find_element(By.ID, 'link').text == 'connected')

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        rig.shutil.rmtree(cls.profile, ignore_errors=True)
        code = cls.rig.tear_down()
        if code != 0:
            raise AssertionError(f'mcpt-web exited with {code}')

    def tearDown(self):
        ActionChains(self.driver).release().perform()
        self.rig.api('POST', '/api/stop')
        self.standing()

    def message(self):
        return self.driver.find_element(By.ID, 'message').text

    def moving(self):
        return rig.until('pan to move', lambda: self.rig.axis('pan')['moving'], 5)

    def standing(self, timeout=5):
        return rig.until('pan standing', lambda: not self.rig.axis('pan')['moving'], timeout)

    def grab(self, dx=60):
        ActionChains(self.driver).move_to_element(self.driver.find_element(By.ID, 'joystick')) \
            .click_and_hold().move_by_offset(dx, 0).perform()
        self.moving()

    def wiggle(self, seconds=0.6):
        """The knob still held and moved about: a latched drive stays stopped."""
        end = time.monotonic() + seconds
        step = 1
        while time.monotonic() < end:
            ActionChains(self.driver).move_by_offset(step, 0).perform()
            step = -step
            time.sleep(0.1)
        self.assertFalse(self.rig.axis('pan')['moving'])

    def regrab(self):
        ActionChains(self.driver).release().perform()
        self.grab()

    def test_each_stop_latches_the_held_joystick(self):
        stops = {
            'Escape': (lambda: ActionChains(self.driver).send_keys(Keys.ESCAPE).perform(), "operator's STOP"),
            "the page's STOP": (lambda: self.driver.execute_script("document.getElementById('stop').click()"),
                                "operator's STOP"),
            "another client's STOP": (lambda: self.rig.api('POST', '/api/stop'), "operator's STOP"),
            "the API's axis stop": (lambda: self.rig.api('POST', '/api/axes/pan/stop'), 'stop of the pan axis'),
        }
        for name, (stop, said) in stops.items():
            with self.subTest(name):
                self.grab()
                stop()
                self.standing()
                self.wiggle()
                rig.until('who stopped', lambda: said in self.message() and 'let go' in self.message())
                self.regrab()
                ActionChains(self.driver).release().perform()
                self.standing()

    def test_a_frozen_page_trips_the_dead_man_for_good(self):
        freezes = {
            # The page's JavaScript held for 2 s (a hung tab); the debugger's pause would hold the
            # browser's driver too.
            'paused JavaScript': (lambda: self.driver.execute_script(
                'setTimeout(() => { const end = Date.now() + 2000; while (Date.now() < end); }, 0)'),
                lambda: time.sleep(1)),
            'a link black-holed': (self.relay.open.clear, self.relay.open.set),
        }
        for name, (freeze, thaw) in freezes.items():
            with self.subTest(name):
                self.grab()
                freeze()
                self.standing(1.5)
                thaw()
                time.sleep(0.5)
                self.assertFalse(self.rig.axis('pan')['moving'], 'the drive came back by itself')
                rig.until('the dead-man named', lambda: 'dead-man' in self.message())
                self.wiggle(0.3)
                self.regrab()

    def test_a_stopped_browser_trips_the_dead_man_for_good(self):
        self.grab()
        pids = descendants(self.driver.service.process.pid)
        for pid in pids:
            os.kill(pid, signal.SIGSTOP)
        try:
            self.standing(1.5)
        finally:
            for pid in pids:
                os.kill(pid, signal.SIGCONT)
        time.sleep(0.5)
        self.assertFalse(self.rig.axis('pan')['moving'], 'the drive came back by itself')
        self.wiggle(0.3)
        self.regrab()

    def test_a_key_let_go_in_a_text_field_and_a_lost_focus_end_the_drive(self):
        stick = self.driver.find_element(By.ID, 'joystick')
        field = self.driver.find_element(By.ID, 'goto-pan')
        key = {'type': 'keyDown', 'key': 'ArrowRight', 'code': 'ArrowRight', 'windowsVirtualKeyCode': 39}
        stick.click()
        self.driver.execute_cdp_cmd('Input.dispatchKeyEvent', key)
        self.moving()
        field.click()
        self.driver.execute_cdp_cmd('Input.dispatchKeyEvent', {**key, 'type': 'keyUp'})
        self.standing(1)
        time.sleep(0.3)
        self.assertFalse(self.rig.axis('pan')['moving'])
        # Held, then the window loses the focus.
        stick.click()
        self.driver.execute_cdp_cmd('Input.dispatchKeyEvent', key)
        self.moving()
        self.driver.execute_script("window.dispatchEvent(new Event('blur'))")
        self.standing(1)
        self.driver.execute_cdp_cmd('Input.dispatchKeyEvent', {**key, 'type': 'keyUp'})


if __name__ == '__main__':
    if webdriver is None or CHROMIUM is None or DRIVER is None:
        print('skipped: chromium, chromedriver or python3-selenium is missing', file=sys.stderr)
        sys.exit(SKIP)
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
