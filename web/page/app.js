// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The control page: the head's state from the WebSocket, the joystick's drives back over it (they
// are its heartbeats too), everything else through the JSON API.
import { call, describe } from './rest.js';
import { drawBar, drawDial, stepsText } from './gauges.js';
import { Joystick } from './joystick.js';
import { Plot } from './plot.js';

const $ = (id) => document.getElementById(id);
const DRIVE_MS = 100;  // a drive is sent this often while held; the server stops it after 500 ms without
let head = null;
let socket = null;
const plot = new Plot($('plot'));

// The camera's MJPEG stream beside the controls. When it breaks off (the camera restarted, or none
// is configured) the page says so and asks again every few seconds.
const CAMERA_RETRY_MS = 3000;
$('camera').addEventListener('error', () => {
  $('camera-state').hidden = false;
  setTimeout(() => { $('camera').src = `camera.mjpeg?${Date.now()}`; }, CAMERA_RETRY_MS);
});
$('camera').addEventListener('load', () => { $('camera-state').hidden = true; });

function show(text) {
  const m = $('message');
  m.textContent = text;
  m.hidden = !text;
}

async function act(method, path, body) {
  try {
    const answer = await call(method, path, body);
    show('');
    return answer;
  } catch (error) {
    show(describe(error));
    return null;
  }
}

// The speed box moves both axes: at most the lower MaxSpeed, starting at the lower DefaultSpeed.
let defaultSpeed = 0;
function fitSpeed(pan, tilt) {
  if (!pan || !tilt) return;
  const box = $('speed');
  box.max = Math.min(pan.max_speed, tilt.max_speed);
  if (!defaultSpeed) box.value = defaultSpeed = Math.min(pan.default_speed, tilt.default_speed);
}

function speed() {
  const box = $('speed');
  const v = Math.round(Number(box.value));
  return Number.isFinite(v) && v > 0 ? Math.min(v, Number(box.max)) : defaultSpeed || 1;
}

function axisText(a) {
  if (!a) return 'no head';
  const words = [a.status === 'ok' ? 'ok' : a.status.toUpperCase(), a.homed ? 'homed' : 'not homed'];
  if (a.moving) words.push('moving');
  if (a.homing_phase && a.homing_phase !== 'idle') words.push(`homing: ${a.homing_phase}`);
  return words.join(' · ');
}

function render() {
  const pan = head?.axes?.pan, tilt = head?.axes?.tilt;
  $('link').textContent = !socket || socket.readyState !== WebSocket.OPEN ? 'offline'
    : head?.available ? 'connected' : 'no head service';
  $('link').className = 'badge ' + (head?.available ? 'up' : 'down');
  for (const [name, a] of [['pan', pan], ['tilt', tilt]]) {
    $(`${name}-deg`).textContent = a ? a.degrees.toFixed(1) : '–';
    $(`${name}-steps`).textContent = stepsText(a);
    $(`${name}-state`).textContent = axisText(a);
  }
  fitSpeed(pan, tilt);
  drawDial($('pan-dial'), pan);
  drawBar($('tilt-bar'), tilt);
  $('homing').textContent = head?.homing
    ? `homing… pan: ${pan?.homing_phase}, tilt: ${tilt?.homing_phase}`
    : pan?.homed && tilt?.homed ? 'homed' : 'not homed';
  renderPresets(head?.presets || {});
}

function renderPresets(presets) {
  const list = $('presets');
  const names = Object.keys(presets).sort();
  if (list.dataset.names === JSON.stringify(presets)) return;
  list.dataset.names = JSON.stringify(presets);
  list.replaceChildren(...names.map((name) => {
    const li = document.createElement('li');
    const label = document.createElement('span');
    label.textContent = name;
    const go = document.createElement('button');
    go.textContent = 'Go';
    go.dataset.preset = name;
    go.className = 'preset-go';
    go.onclick = () => act('POST', '/api/presets/go', { name, speed: speed() });
    const remove = document.createElement('button');
    remove.textContent = 'Remove';
    remove.className = 'preset-remove';
    remove.dataset.preset = name;
    remove.onclick = () => act('POST', '/api/presets/remove', { name });
    li.append(label, go, remove);
    return li;
  }));
}

function connect() {
  socket = new WebSocket(`ws://${location.host}/ws`);
  socket.onmessage = (e) => {
    const m = JSON.parse(e.data);
    if (m.type === 'state') {
      head = m.head;
      render();
    } else if (m.type === 'HomingFinished' && !m.success) {
      show(`Homing ended without a reference: ${m.message || m.error}`);
    } else if (m.type === 'stopped') {
      latch(m.by);
    } else if (m.type === 'refusal' && m.answer.error === 'Latched') {
      if (stick.held()) latch(null, m.answer.message);
    } else if (m.type === 'refusal') {
      show(describe({ name: m.answer.error, message: m.answer.message }));
    } else if (m.type === 'Failed') {
      show(`The ${m.axis} axis failed: ${m.message}`);
    }
  };
  socket.onopen = render;
  socket.onclose = () => { render(); setTimeout(connect, 1000); };
}

// A stop (this page's, another operator's, the API's, the dead-man's) latches a held joystick: the
// server moves nothing for it until it is let go and grabbed again. The page says who stopped.
function latch(by, text) {
  $('joystick').classList.toggle('latched', stick.held());
  show(text || (stick.held() ? `Stopped by ${by}: let go and grab again to drive.` : `Stopped by ${by}.`));
}

// The joystick: while it is held, the drive goes out every DRIVE_MS; letting go sends one stop.
let driving = null;
function sendDrive(x, y) {
  if (!socket || socket.readyState !== WebSocket.OPEN) return;
  // Full deflection is each axis's MaxSpeed.
  const pan = head?.axes?.pan?.max_speed || 0, tilt = head?.axes?.tilt?.max_speed || 0;
  socket.send(JSON.stringify({ type: 'drive', pan: Math.round(x * pan), tilt: Math.round(y * tilt) }));
}
const stick = new Joystick($('joystick'), $('knob'), (x, y) => {
  sendDrive(x, y);
  if ((x !== 0 || y !== 0) && !driving)
    driving = setInterval(() => sendDrive(stick.x, stick.y), DRIVE_MS);
  if (x === 0 && y === 0 && driving) { clearInterval(driving); driving = null; }
  if (x === 0 && y === 0) $('joystick').classList.remove('latched');
});

// The server says who stopped (a "stopped" message), so a stop that went through leaves that
// message; one that did not reach the head says so in words.
async function stopAll() {
  if (driving) { clearInterval(driving); driving = null; }
  try {
    await call('POST', '/api/stop');
  } catch (error) {
    show(error instanceof TypeError ? 'The stop did not reach the head: the page\'s server does not answer.'
      : `The stop did not reach the head: ${describe(error)}`);
  }
}
$('stop').onclick = stopAll;
document.addEventListener('keydown', (e) => { if (e.key === 'Escape') stopAll(); });

$('goto-form').onsubmit = async (e) => {
  e.preventDefault();
  const pan = Number($('goto-pan').value), tilt = Number($('goto-tilt').value);
  // Both axes or neither: the server checks both positions before either moves.
  await act('POST', '/api/goto', { pan, tilt, speed: speed() });
};
$('preset-form').onsubmit = (e) => {
  e.preventDefault();
  act('POST', '/api/presets', { name: $('preset-name').value.trim() });
};
$('home').onclick = () => act('POST', '/api/home');
$('power-apply').onclick = async () => {
  const modes = Number($('power').value);
  if (await act('POST', '/api/axes/pan/power', { modes }))
    await act('POST', '/api/axes/tilt/power', { modes });
};

setInterval(() => {
  if (head?.axes?.pan) plot.add(head.axes.pan.degrees, head.axes.tilt?.degrees);
  plot.draw();
}, 250);
connect();
render();
