// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The front-end driven by a real ONVIF client library, as video-management software drives it;
// every move is checked against where the head service says the simulated head stands.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Rig, USER, PASSWORD, PLAIN_USER, PLAIN_PASSWORD, until, securityHeader, envelope, NS } = require('./harness');

const modules = path.join(process.env.MCPT_ONVIF_CLIENT_DIR || path.join(__dirname, 'client'), 'node_modules');
const { Cam } = require(path.join(modules, 'onvif'));
const nodeOnvif = require(path.join(modules, 'node-onvif'));

const rig = new Rig();
let cam;
// The simulated head's geometry (examples/pantilt.conf): a pan turn of 51200, tilt travel 0..25600.
const TURN = 51200, TILT_MIN = 0, TILT_MAX = 25600;
const STEPS = 8;  // how far a stopped axis may stand from its target

function call(method, ...args) {
  return new Promise((resolve, reject) => {
    cam[method](...args, (err, result) => (err ? reject(err) : resolve(result)));
  });
}

function connect(password) {
  return new Promise((resolve, reject) => {
    const c = new Cam({ hostname: '127.0.0.1', port: rig.port, username: USER, password, preserveAddress: true,
      timeout: 120000, autoconnect: false });
    c.on('warning', (w) => { c.warnings = (c.warnings || []).concat(w); });
    c.connect((err) => (err ? reject(err) : resolve(c)));
  });
}

function near(actual, expected, what) {
  assert.ok(Math.abs(actual - expected) <= STEPS, `${what}: ${actual}, expected ${expected}`);
}

async function standing() {
  await rig.standing();
  return { pan: rig.poll('Pan').position, tilt: rig.poll('Tilt').position };
}

before(async () => {
  await rig.setUp();
  cam = await connect(PASSWORD);
  await call('ptzSendAuxiliaryCommand', { data: 'tt:Reference|Home' });
  await rig.homed();
  await standing();
});

after(async () => { await rig.tearDown(); });

test('connecting finds the profile with its video source, encoder and PTZ configuration', () => {
  assert.equal(cam.profiles.length, 1);
  const p = cam.defaultProfile;
  assert.equal(p.videoSourceConfiguration.sourceToken, 'VideoSource1');
  assert.equal(p.videoEncoderConfiguration.encoding, 'H264');
  assert.equal(p.videoEncoderConfiguration.resolution.width, 1280);
  assert.equal(p.PTZConfiguration.$.token, 'PTZConfig1');
  assert.equal(cam.activeSource.ptz.token, 'PTZConfig1');
  assert.equal(cam.warnings, undefined);
});

test('device information, stream address and a snapshot that no camera serves', async () => {
  const info = await call('getDeviceInformation');
  assert.deepEqual([info.manufacturer, info.model, info.serialNumber, info.hardwareId], ['Wrenfall', 'PanTilt1', 'T-1', 'PT1-test']);
  const stream = await call('getStreamUri', { protocol: 'RTSP' });
  assert.equal(stream.uri, 'rtsp://127.0.0.1:8554/cam');
  // The configured camera has a stream only (mcpt-camera's addresses: tests/camera).
  await assert.rejects(call('getSnapshotUri', {}), /No snapshot address is configured/);
});

test('node, configuration and its options offer the generic and field-of-view spaces', async () => {
  const nodes = await call('getNodes');
  const node = nodes.PTZNode1;
  // The service keeps the presets: its limit is the node's.
  const most = Number(/<uint32 (\d+)>/.exec(rig.presetsProperty('MaxPresets'))[1]);
  assert.ok(most > 0);
  assert.equal(node.maximumNumberOfPresets, most);
  assert.equal(node.auxiliaryCommands, 'tt:Reference|Home');
  const configurations = await call('getConfigurations');
  const c = configurations.PTZConfig1;
  assert.equal(c.nodeToken, 'PTZNode1');
  assert.equal(c.defaultPTZTimeout, 'PT10S');
  assert.deepEqual([c.panTiltLimits.XRange.min, c.panTiltLimits.XRange.max], ['-1', '1']);
  const options = await call('getConfigurationOptions', 'PTZConfig1');
  const uris = options.ptzspaces.map((s) => s.uri);
  assert.ok(uris.includes('http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationSpaceFov'));
  assert.deepEqual([options.spaces.absolute.x.min, options.spaces.absolute.x.max], [-1, 1]);
  assert.deepEqual([options.spaces.common.x.min, options.spaces.common.x.max], [0, 1]);
  const raw = await new Promise((resolve, reject) => cam.getConfigurations((e, r, xml) => (e ? reject(e) : resolve(xml))));
  assert.match(raw, /DefaultAbsolutePantTiltPositionSpace/);
});

test('absolute moves land where the generic space says, and the status reports it', async () => {
  const cases = [
    { x: 0.5, y: -0.5, pan: TURN / 4, tilt: TILT_MIN + (TILT_MAX - TILT_MIN) / 4 },
    { x: -0.25, y: 1, pan: TURN - TURN / 8, tilt: TILT_MAX },
    { x: 0, y: 0, pan: 0, tilt: (TILT_MIN + TILT_MAX) / 2 },
  ];
  for (const c of cases) {
    await call('absoluteMove', { x: c.x, y: c.y });
    const at = await standing();
    near(at.pan, c.pan, `pan after AbsoluteMove ${c.x}`);
    near(at.tilt, c.tilt, `tilt after AbsoluteMove ${c.y}`);
    const status = await call('getStatus', {});
    assert.ok(Math.abs(status.position.x - c.x) < 1e-3 && Math.abs(status.position.y - c.y) < 1e-3,
      `status ${JSON.stringify(status.position)} for ${c.x},${c.y}`);
  }
});

test('MoveStatus is MOVING from the accepted move until its end, then IDLE', async () => {
  await call('absoluteMove', { x: 0.9, y: 0.8 });
  const during = await call('getStatus', {});
  assert.equal(during.moveStatus.panTilt, 'MOVING');
  await standing();
  await until('IDLE', async () => (await call('getStatus', {})).moveStatus.panTilt === 'IDLE', 10000);
});

test('relative moves in the generic and the field-of-view translation spaces', async () => {
  await call('absoluteMove', { x: 0, y: 0 });
  let from = await standing();
  await call('relativeMove', { x: 0.1, y: -0.1 });
  let at = await standing();
  near(at.pan, from.pan + 0.1 * TURN / 2, 'pan after a generic translation');
  near(at.tilt, from.tilt - 0.1 * (TILT_MAX - TILT_MIN) / 2, 'tilt after a generic translation');

  // 1 is half the field of view: 30 degrees of pan, 20 of tilt (HorizontalFov 60, VerticalFov 40).
  from = at;
  await call('relativeMove', { x: 1, y: -0.5, xyspace: 'http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationSpaceFov' });
  at = await standing();
  near(at.pan, from.pan + Math.round(30 / 360 * TURN), 'pan after a field-of-view translation');
  near(at.tilt, from.tilt - Math.round(10 / 360 * TURN), 'tilt after a field-of-view translation');

  // A bounded axis stops at its end of travel.
  await call('absoluteMove', { x: 0, y: 0.5 });
  await standing();
  await call('relativeMove', { x: 0, y: 1 });
  at = await standing();
  near(at.tilt, TILT_MAX, 'tilt clamped to its travel');
});

test('a continuous move runs until its timeout, and until Stop without one', async () => {
  await call('absoluteMove', { x: 0, y: 0 });
  const from = await standing();
  // A quarter of MaxSpeed (the example key file's 40000 microsteps/s) for 0.4 s: about 4000
  // microsteps, and less than half a turn even if the timeout came 2 s late.
  await call('continuousMove', { x: 0.25, y: 0, timeout: 400 });
  assert.equal((await call('getStatus', {})).moveStatus.panTilt, 'MOVING');
  const at = await standing();
  assert.ok(at.pan > from.pan + 1000 && at.pan < TURN / 2, `pan ran forward and stopped: ${from.pan} -> ${at.pan}`);
  near(at.tilt, from.tilt, 'tilt, with a zero velocity, stayed');

  // 2.5% (1000 microsteps/s): from the middle of the travel the tilt needs 12 s to its lower end,
  // so a loaded machine that takes a second or more for the first poll still finds it moving.
  await call('continuousMove', { x: 0, y: -0.025 });
  await until('tilt moving', () => rig.poll('Tilt').moving, 5000);
  await new Promise((r) => setTimeout(r, 300));
  await call('stop', {});
  const stopped = await standing();
  assert.ok(stopped.tilt < at.tilt - 100, `tilt ran down until Stop: ${at.tilt} -> ${stopped.tilt}`);
});

function setPreset(options) {
  return new Promise((resolve, reject) => cam.setPreset(options,
    (e, data) => (e ? reject(e) : resolve(data[0].setPresetResponse[0].presetToken[0]))));
}

test('presets: set, seen by the service, gone to, survive a restart, refused while moving, removed', async () => {
  await call('absoluteMove', { x: 0.2, y: 0.3 });
  const home = await standing();
  const token = await setPreset({ presetName: 'home' });
  // The token is the service's name of the preset, at the pose where the head stood.
  assert.equal(token, 'home');
  const kept = rig.servicePresets().home;
  near(kept.pan, home.pan, 'pan of the service\'s preset');
  near(kept.tilt, home.tilt, 'tilt of the service\'s preset');
  // Saved again by its token: updated in place under the same token, whatever name comes with it
  // (this client sends "undefined").
  assert.equal(await setPreset({ presetToken: token }), token);
  assert.deepEqual(Object.keys(rig.servicePresets()), [token]);

  await call('absoluteMove', { x: -0.6, y: -0.6 });
  await standing();
  await rig.stopFrontEnd();
  await rig.startFrontEnd();
  cam = await connect(PASSWORD);

  const presets = await call('getPresets', {});
  assert.equal(String(presets.home), token);
  await call('gotoPreset', { preset: token });
  assert.equal((await call('getStatus', {})).moveStatus.panTilt, 'MOVING');
  const back = await standing();
  near(back.pan, home.pan, 'pan at the preset');
  near(back.tilt, home.tilt, 'tilt at the preset');

  await call('absoluteMove', { x: 0.9, y: -0.9 });
  await assert.rejects(call('setPreset', { presetName: 'while moving' }), /moving/i);
  await standing();

  await call('removePreset', { presetToken: token });
  assert.equal((await call('getPresets', {})).home, undefined);
  assert.equal(rig.servicePresets().home, undefined);
});

test('a preset saved through the service is an ONVIF preset, and ONVIF removes it for everyone', async () => {
  await call('absoluteMove', { x: 0.5, y: 0 });
  const at = await standing();
  rig.presetsCall('SavePreset', 'Desk 2');
  // The front-end learns of it from the service's signal, which may come after this call returns.
  await until('the service\'s preset in GetPresets', async () => (await call('getPresets', {}))['Desk 2'] !== undefined, 10000);
  assert.equal(String((await call('getPresets', {}))['Desk 2']), 'Desk 2');
  await call('absoluteMove', { x: -0.5, y: 0.5 });
  await standing();
  await call('gotoPreset', { preset: 'Desk 2' });
  const back = await standing();
  near(back.pan, at.pan, 'pan at the service\'s preset');
  near(back.tilt, at.tilt, 'tilt at the service\'s preset');
  // Without a token, a name that exists is refused, not overwritten.
  await assert.rejects(setPreset({ presetName: 'Desk 2' }), /PresetExist|exists/);
  await call('removePreset', { presetToken: 'Desk 2' });
  assert.deepEqual(rig.servicePresets(), {});
});

test('names the service refuses are refused with InvalidPresetName; nothing is kept', async () => {
  for (const name of ['caf\u00e9', 'a/b', 'x=y', 'x'.repeat(65)]) {
    await assert.rejects(setPreset({ presetName: name }), /invalid/i, name);
  }
  assert.deepEqual(rig.servicePresets(), {});
});

test('the home position: set, then gone to', async () => {
  await call('absoluteMove', { x: -0.3, y: 0.4 });
  const home = await standing();
  await call('setHomePosition', {});
  await call('absoluteMove', { x: 0.3, y: -0.4 });
  await standing();
  await call('gotoHomePosition', {});
  const back = await standing();
  near(back.pan, home.pan, 'pan at home');
  near(back.tilt, home.tilt, 'tilt at home');
});

// Clients send a Zoom with their positions, translations and speeds whether the device has a zoom
// or not; this one has none and ignores them.
test('moves with a Zoom part: this client with a zoom in every move and speed', async () => {
  await call('absoluteMove', { x: 0.25, y: 0, zoom: 0.5, speed: { x: 1, y: 1, zoom: 1 } });
  let at = await standing();
  near(at.pan, TURN / 8, 'pan after an AbsoluteMove with a zoom');
  near(at.tilt, (TILT_MIN + TILT_MAX) / 2, 'tilt after an AbsoluteMove with a zoom');
  await call('relativeMove', { x: 0.1, y: 0, zoom: 0.2, speed: { x: 1, y: 1, zoom: 0.5 } });
  at = await standing();
  near(at.pan, TURN / 8 + 0.1 * TURN / 2, 'pan after a RelativeMove with a zoom');
  const token = await setPreset({ presetName: 'zoomed' });
  await call('setHomePosition', {});
  await call('absoluteMove', { x: -0.5, y: -0.5, zoom: 0 });
  await standing();
  await call('gotoPreset', { preset: token, speed: { x: 0.5, y: 0.5, zoom: 0.5 } });
  near((await standing()).pan, at.pan, 'pan at the preset');
  await call('absoluteMove', { x: -0.5, y: -0.5 });
  await standing();
  await call('gotoHomePosition', { speed: { x: 0.5, y: 0.5, zoom: 0.5 } });
  near((await standing()).pan, at.pan, 'pan at home');
  await call('removePreset', { presetToken: token });
});

test('moves with a Zoom part: node-onvif\'s absoluteMove and relativeMove, and an unset Zoom', async () => {
  const device = new nodeOnvif.OnvifDevice({ xaddr: `http://127.0.0.1:${rig.port}/onvif/device_service`, user: PLAIN_USER, pass: PLAIN_PASSWORD });
  await device.init();
  const ProfileToken = device.getCurrentProfile().token;
  await device.services.ptz.absoluteMove({ ProfileToken, Position: { x: -0.5, y: 0.5, z: 0 }, Speed: { x: 1, y: 1, z: 1 } });
  let at = await standing();
  near(at.pan, TURN - TURN / 4, 'pan after node-onvif\'s absoluteMove');
  near(at.tilt, TILT_MIN + 3 * (TILT_MAX - TILT_MIN) / 4, 'tilt after node-onvif\'s absoluteMove');
  await device.services.ptz.relativeMove({ ProfileToken, Translation: { x: 0.1, y: -0.5, z: 0.3 }, Speed: { x: 1, y: 1, z: 1 } });
  const from = at;
  at = await standing();
  near(at.pan, from.pan + 0.1 * TURN / 2, 'pan after node-onvif\'s relativeMove');
  near(at.tilt, from.tilt - 0.5 * (TILT_MAX - TILT_MIN) / 2, 'tilt after node-onvif\'s relativeMove');

  // A field-of-view move as an autotracker sends it with zooming off: a Zoom whose value its SOAP
  // library left unset.
  const fov = `<RelativeMove xmlns="${NS.ptz}"><ProfileToken>Profile1</ProfileToken><Translation>` +
    `<PanTilt xmlns="${NS.schema}" space="http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationSpaceFov" x="0.5" y="0"/>` +
    `<Zoom xmlns="${NS.schema}" x="NOTSET"/></Translation><Speed><PanTilt xmlns="${NS.schema}" x="1" y="1"/>` +
    `<Zoom xmlns="${NS.schema}" x="1"/></Speed></RelativeMove>`;
  const reply = await rig.post(envelope(fov, securityHeader()), { servicePath: '/onvif/ptz_service' });
  assert.equal(reply.status, 200, reply.body);
  near((await standing()).pan, at.pan + Math.round(15 / 360 * TURN), 'pan after the field-of-view move');
});

test('a wrong password is refused', async () => {
  const wrong = await connect(`${PASSWORD}x`);
  await assert.rejects(new Promise((resolve, reject) => wrong.getStatus({ profileToken: 'Profile1' },
    (e, s) => (e ? reject(e) : resolve(s)))), /Sender not authorized/);
  await assert.rejects(new Promise((resolve, reject) => wrong.absoluteMove({ profileToken: 'Profile1', x: 0.5, y: 0.5 },
    (e, s) => (e ? reject(e) : resolve(s)))), /Sender not authorized/);
  assert.equal(rig.poll('Pan').moving, false);
});
