// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The front-end's own presets of earlier releases (presets.conf in its state directory) brought
// over to the head service at the start: exactly their poses, under names the service takes, a
// clash keeping the service's preset, the file renamed so that a second start imports nothing; and
// a service that comes only after the front-end gets them when it comes.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Rig, securityHeader, envelope, NS, until } = require('./harness');

// As the front-end wrote it: the home position and presets by token; one name the service refuses
// ("door [left]=x"), one the service has already (Desk), one outside the tilt travel (Far).
const OLD_PRESETS = `[Home]
Pan=5
Tilt=6

[Preset 1]
Name=Door
Pan=12800
Tilt=6400

[Preset 3]
Name=door [left]=x
Pan=51199
Tilt=0

[Preset 4]
Name=Desk
Pan=3
Tilt=4

[Preset 7]
Name=Far
Pan=1
Tilt=99999
`;

const rig = new Rig({
  beforeFrontEnd: (r) => {
    fs.mkdirSync(r.stateDir, { recursive: true });
    fs.writeFileSync(path.join(r.stateDir, 'presets.conf'), OLD_PRESETS, { mode: 0o600 });
    r.presetsCall('SavePresetAt', 'Desk', 1000, 2000);
  },
});
before(async () => { await rig.setUp(); });
after(async () => { await rig.tearDown(); });

const state = (name) => path.join(rig.stateDir, name);

async function onvifPresetTokens() {
  const reply = await rig.post(envelope(`<GetPresets xmlns="${NS.ptz}"><ProfileToken>Profile1</ProfileToken></GetPresets>`,
    securityHeader()), { servicePath: '/onvif/ptz_service' });
  assert.equal(reply.status, 200, reply.body);
  return [...reply.body.matchAll(/<tptz:Preset token="([^"]*)">/g)].map((m) => m[1]);
}

test('the old presets become the service\'s with their poses; a clash keeps the service\'s; once only', async () => {
  await until('presets.conf renamed', () => fs.existsSync(state('presets.conf.migrated')) && !fs.existsSync(state('presets.conf')));
  assert.deepEqual(rig.servicePresets(), {
    Desk: { pan: 1000, tilt: 2000 },
    Door: { pan: 12800, tilt: 6400 },
    'door _left__x': { pan: 51199, tilt: 0 },
  });
  const log = rig.log('onvifd');
  assert.match(log, /The head service has a preset 'Desk' already: it is kept/);
  assert.match(log, /refuses the ONVIF preset 'Far' \(pan 1, tilt 99999\)/);
  assert.match(log, /'door \[left\]=x' \(token 3\) is brought over as 'door _left__x'/);
  assert.equal(fs.readFileSync(state('presets.conf.migrated'), 'utf8'), OLD_PRESETS);
  assert.match(fs.readFileSync(state('home.conf'), 'utf8'), /\[Home\]\nPan=5\nTilt=6\n/);
  assert.deepEqual(await onvifPresetTokens(), ['Desk', 'Door', 'door _left__x']);

  // A second start brings nothing over again: a preset removed meanwhile stays removed.
  rig.presetsCall('RemovePreset', 'Door');
  await rig.stopFrontEnd();
  await rig.startFrontEnd();
  assert.deepEqual(await onvifPresetTokens(), ['Desk', 'door _left__x']);
  assert.deepEqual(Object.keys(rig.servicePresets()), ['Desk', 'door _left__x']);
  assert.ok(!rig.log('onvifd').includes('brought over'), rig.log('onvifd'));
});

test('presets.conf waits for a service that is not there yet', async () => {
  await rig.stopFrontEnd();
  await rig.stop('mcptd');
  fs.writeFileSync(state('presets.conf'), '[Preset 1]\nName=Later\nPan=100\nTilt=200\n', { mode: 0o600 });
  await rig.startFrontEnd();
  assert.ok(fs.existsSync(state('presets.conf')));
  rig.startService();
  await rig.serviceOnBus();
  // The earlier migration's file is kept: this one goes beside it.
  await until('presets.conf renamed', () => fs.existsSync(state('presets.conf.migrated.1')));
  assert.deepEqual(rig.servicePresets().Later, { pan: 100, tilt: 200 });
  assert.equal(fs.readFileSync(state('presets.conf.migrated'), 'utf8'), OLD_PRESETS);
});
