// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// WS-Discovery: a unicast Probe to 127.0.0.1 gets one ProbeMatch with the device's stable address,
// its types, scopes and the device service address; probes for other types or scopes get nothing;
// the responder hears only the listen address, and answers a flooding source only so often.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const dgram = require('node:dgram');
const { Rig } = require('./harness');

const rig = new Rig();
before(async () => { await rig.setUp(); });
after(async () => { await rig.tearDown(); });

function probe(types, id = 'urn:uuid:0a6dc791-2be6-4991-9af1-454778a1917a', scopes = '') {
  return `<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"
    xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery"
    xmlns:dn="http://www.onvif.org/ver10/network/wsdl" xmlns:other="urn:example:printers">
    <s:Header><a:MessageID>${id}</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>
    <a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action></s:Header>
    <s:Body><d:Probe>${types === null ? '' : `<d:Types>${types}</d:Types>`}${scopes}</d:Probe></s:Body></s:Envelope>`;
}

const text = (xml, name) => (new RegExp(`<d:${name}>([^<]*)</d:${name}>`).exec(xml) || [])[1];

test('a probe for a video transmitter, or for any type, gets one ProbeMatch', async () => {
  for (const types of ['dn:NetworkVideoTransmitter', null, '']) {
    const reply = await rig.probe(probe(types));
    assert.ok(reply, `no answer to Types ${types}`);
    assert.equal(reply.match(/<d:ProbeMatch>/g).length, 1);
    assert.match(reply, /<a:RelatesTo>urn:uuid:0a6dc791-2be6-4991-9af1-454778a1917a<\/a:RelatesTo>/);
    assert.match(reply, new RegExp(`<a:EndpointReference><a:Address>${rig.uuid}</a:Address></a:EndpointReference>`));
    assert.equal(text(reply, 'Types'), 'tdn:NetworkVideoTransmitter tds:Device');
    const scopes = text(reply, 'Scopes').split(' ');
    for (const s of ['onvif://www.onvif.org/Profile/Streaming', 'onvif://www.onvif.org/name/Test%20head',
      'onvif://www.onvif.org/hardware/PT1-test']) assert.ok(scopes.includes(s), `${s} in ${scopes}`);
    assert.equal(text(reply, 'XAddrs'), `http://127.0.0.1:${rig.port}/onvif/device_service`);
  }
});

test('the address is stable across restarts', async () => {
  const before = rig.uuid;
  assert.match(before, /^urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  await rig.stopFrontEnd();
  await rig.startFrontEnd();
  assert.equal(rig.uuid, before);
});

test('probes for other types, and datagrams that are no probe, get no answer', async () => {
  for (const body of [probe('other:Printer'), probe('NetworkVideoTransmitter'), 'not xml at all',
    '<!DOCTYPE x [<!ENTITY a "b">]>' + probe('dn:NetworkVideoTransmitter')]) {
    assert.equal(await rig.probe(body), null, body.slice(0, 60));
  }
  // Still answering.
  assert.ok(await rig.probe(probe('dn:NetworkVideoTransmitter')));
});

// Probes from `from` (a loopback address of its own) to `to`; the answers that came within waitMs.
function probeFrom(from, to, bodies, waitMs = 500) {
  return new Promise((resolve, reject) => {
    const socket = dgram.createSocket('udp4');
    const answers = [];
    socket.on('message', (msg) => answers.push(msg.toString('utf8')));
    socket.on('error', reject);
    socket.bind(0, from, () => {
      for (const body of bodies) socket.send(body, rig.discoveryPort, to);
      setTimeout(() => { socket.close(); resolve(answers); }, waitMs);
    });
  });
}

test('only probes whose scopes the device has are answered', async () => {
  const RFC = 'http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986';
  const STRCMP = 'http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0';
  const cases = [
    ['onvif://www.onvif.org/type/ptz', '', true],
    ['onvif://www.onvif.org/name  ONVIF://WWW.ONVIF.ORG/type/ptz/', RFC, true],
    ['onvif://www.onvif.org/type/ptz', STRCMP, true],
    ['', '', true],
    ['onvif://www.onvif.org/location/moon', '', false],
    ['onvif://www.onvif.org/type/ptz onvif://www.onvif.org/location/moon', '', false],
    ['onvif://www.onvif.org/type/pt', '', false],
    ['onvif://www.onvif.org/type', STRCMP, false],
    ['onvif://www.onvif.org/type/ptz', 'urn:example:by-colour', false],
  ];
  for (const [scopes, by, answered] of cases) {
    const element = `<d:Scopes${by ? ` MatchBy="${by}"` : ''}>${scopes}</d:Scopes>`;
    const answers = await probeFrom('127.0.0.1', '127.0.0.1', [probe('dn:NetworkVideoTransmitter', undefined, element)]);
    assert.equal(answers.length, answered ? 1 : 0, `${scopes} by ${by || 'default'}`);
  }
});

test('the responder hears only the listen address', async () => {
  // 127.0.0.2 is this host too: a socket bound to any address would answer there.
  assert.equal((await probeFrom('127.0.0.1', '127.0.0.2', [probe(null)])).length, 0);
  assert.equal((await probeFrom('127.0.0.1', '127.0.0.1', [probe(null)])).length, 1);
});

test('a flooding source is answered only so often; another source still is', async () => {
  const flood = Array.from({ length: 200 }, (_, i) => probe(null, `urn:uuid:00000000-0000-4000-8000-${String(i).padStart(12, '0')}`));
  const answers = await probeFrom('127.0.0.3', '127.0.0.1', flood);
  assert.ok(answers.length >= 1 && answers.length <= 20, `${answers.length} answers to 200 probes`);
  assert.equal((await probeFrom('127.0.0.4', '127.0.0.1', [probe(null)])).length, 1);
});

test('with multicast on, a probe to the group on the listen address\'s interface is answered from that address', async () => {
  const group = new Rig({ keys: { Discovery: { Multicast: 'true' } } });
  await group.setUp();
  try {
    const answers = await new Promise((resolve, reject) => {
      const socket = dgram.createSocket('udp4');
      const got = [];
      socket.on('message', (msg, from) => got.push({ text: msg.toString('utf8'), from: from.address }));
      socket.on('error', reject);
      socket.bind(0, '127.0.0.1', () => {
        socket.setMulticastInterface('127.0.0.1');
        socket.send(probe(null), group.discoveryPort, '239.255.255.250');
        setTimeout(() => { socket.close(); resolve(got); }, 1000);
      });
    });
    assert.equal(answers.length, 1);
    assert.equal(answers[0].from, '127.0.0.1');
    assert.equal(text(answers[0].text, 'XAddrs'), `http://127.0.0.1:${group.port}/onvif/device_service`);
  } finally {
    await group.tearDown();
  }
});
