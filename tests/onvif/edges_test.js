// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The front-end's edges in raw SOAP: credentials in every way wrong, hostile XML, oversized
// bodies, the head service homing or gone.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { Rig, securityHeader, envelope, NS, PLAIN_USER, PLAIN_PASSWORD, until } = require('./harness');

const rig = new Rig();
before(async () => { await rig.setUp(); });
after(async () => { await rig.tearDown(); });

const STATUS = `<GetStatus xmlns="${NS.ptz}"><ProfileToken>Profile1</ProfileToken></GetStatus>`;
const INFO = `<GetDeviceInformation xmlns="${NS.device}"/>`;
const MOVE = `<AbsoluteMove xmlns="${NS.ptz}"><ProfileToken>Profile1</ProfileToken><Position>` +
  `<PanTilt xmlns="${NS.schema}" x="0.5" y="0"/></Position></AbsoluteMove>`;
const HOME = `<SendAuxiliaryCommand xmlns="${NS.ptz}"><ProfileToken>Profile1</ProfileToken>` +
  '<AuxiliaryData>tt:Reference|Home</AuxiliaryData></SendAuxiliaryCommand>';

function faultOf(reply) {
  const values = [...reply.body.matchAll(/<env:Value>([^<]*)<\/env:Value>/g)].map((m) => m[1]);
  const reason = /<env:Text[^>]*>([^<]*)<\/env:Text>/.exec(reply.body);
  return { status: reply.status, codes: values, reason: reason ? reason[1] : '' };
}

async function assertNotAuthorized(reply, what) {
  assert.deepEqual(faultOf(reply), { status: 400, codes: ['env:Sender', 'ter:NotAuthorized'], reason: 'Sender not authorized' }, what);
}

test('credentials: each wrong part gets the same NotAuthorized fault, a good token passes', async () => {
  const old = new Date(Date.now() - 400 * 1000).toISOString();
  const ahead = new Date(Date.now() + 400 * 1000).toISOString();
  const cases = [
    { name: 'no token', header: '' },
    { name: 'bad digest', header: securityHeader({ password: 'wrong' }) },
    { name: 'unknown user', header: securityHeader({ user: 'nobody' }) },
    { name: 'created before the skew', header: securityHeader({ created: old }) },
    { name: 'created after the skew', header: securityHeader({ created: ahead }) },
    { name: 'created not a time', header: securityHeader({ created: 'yesterday' }) },
    { name: 'digest without a nonce', header: securityHeader({ noNonce: true }) },
    { name: 'password text while not allowed', header: securityHeader({ type: 'PasswordText' }) },
  ];
  for (const c of cases) await assertNotAuthorized(await rig.post(envelope(STATUS, c.header)), c.name);
  const good = await rig.post(envelope(STATUS, securityHeader()));
  assert.equal(good.status, 200, good.body);
  assert.match(good.body, /<tptz:GetStatusResponse><tptz:PTZStatus>/);
});

test('a replayed nonce is refused, however the token is otherwise right', async () => {
  const header = securityHeader();
  assert.equal((await rig.post(envelope(STATUS, header))).status, 200);
  await assertNotAuthorized(await rig.post(envelope(STATUS, header)), 'the same token again');
  // The same nonce with a new created time and digest is a replay too.
  const nonceBytes = crypto.randomBytes(16);
  assert.equal((await rig.post(envelope(STATUS, securityHeader({ nonceBytes })))).status, 200);
  const later = new Date(Date.now() + 1000).toISOString();
  await assertNotAuthorized(await rig.post(envelope(STATUS, securityHeader({ nonceBytes, created: later }))), 'nonce reused');
});

test('a token captured before a restart is refused after it; fresh ones of every user pass', async () => {
  const captured = envelope(STATUS, securityHeader());
  assert.equal((await rig.post(captured)).status, 200);
  await rig.stopFrontEnd();
  await rig.startFrontEnd();
  await assertNotAuthorized(await rig.post(captured), 'the captured token after the restart');
  assert.equal((await rig.post(envelope(STATUS, securityHeader()))).status, 200);
  assert.equal((await rig.post(envelope(STATUS, securityHeader({ user: PLAIN_USER, password: PLAIN_PASSWORD })))).status, 200);
});

test('the calls a client needs before it can authenticate answer without credentials; others do not', async () => {
  const open = [
    [`<GetSystemDateAndTime xmlns="${NS.device}"/>`, /<tt:DateTimeType>NTP<\/tt:DateTimeType>/],
    [`<GetServices xmlns="${NS.device}"><IncludeCapability>true</IncludeCapability></GetServices>`,
      /<tds:XAddr>http:\/\/127\.0\.0\.1:\d+\/onvif\/ptz_service<\/tds:XAddr><tds:Capabilities><tptz:Capabilities [^>]*MoveStatus="true" StatusPosition="true"/],
    [`<GetServices xmlns="${NS.device}"><IncludeCapability>false</IncludeCapability></GetServices>`,
      /<tds:Namespace>http:\/\/www\.onvif\.org\/ver20\/ptz\/wsdl<\/tds:Namespace><tds:XAddr>[^<]*<\/tds:XAddr><tds:Version>/],
    [`<GetCapabilities xmlns="${NS.device}"/>`, /<tt:PTZ><tt:XAddr>http:\/\/127\.0\.0\.1:\d+\/onvif\/ptz_service/],
    [`<GetServiceCapabilities xmlns="${NS.device}"/>`, /<tds:GetServiceCapabilitiesResponse>/],
    [`<GetServiceCapabilities xmlns="${NS.media}"/>`, /<trt:GetServiceCapabilitiesResponse>/],
    [`<GetServiceCapabilities xmlns="${NS.ptz}"/>`, /MoveStatus="true"/],
  ];
  for (const [body, expected] of open) {
    const r = await rig.post(envelope(body));
    assert.equal(r.status, 200, body);
    assert.match(r.body, expected);
  }
  for (const body of [INFO, `<GetScopes xmlns="${NS.device}"/>`, `<GetProfiles xmlns="${NS.media}"/>`,
    `<GetNodes xmlns="${NS.ptz}"/>`]) await assertNotAuthorized(await rig.post(envelope(body)), body);
});

test('dispatch follows the body, whatever the path and the SOAP action say', async () => {
  const r = await rig.post(envelope(INFO, securityHeader()), { servicePath: '/onvif/ptz_service',
    headers: { 'Content-Type': 'application/soap+xml; charset=utf-8; action="http://www.onvif.org/ver20/ptz/wsdl/Stop"' } });
  assert.equal(r.status, 200);
  assert.match(r.body, /<tds:Manufacturer>Wrenfall<\/tds:Manufacturer><tds:Model>PanTilt1<\/tds:Model>/);
});

test('unknown operations answer ActionNotSupported', async () => {
  for (const body of [`<GetNetworkInterfaces xmlns="${NS.device}"/>`, `<Frobnicate xmlns="${NS.ptz}"/>`,
    '<Anything xmlns="urn:example:other"/>']) {
    assert.deepEqual(faultOf(await rig.post(envelope(body, securityHeader()))).codes,
      ['env:Receiver', 'ter:ActionNotSupported'], body);
  }
});

test('hostile or broken XML is refused without reading files or expanding entities', async () => {
  const secret = path.join(rig.dir, 'secret.txt');
  fs.writeFileSync(secret, 'TOP-SECRET-CONTENT');
  const laughs = '<!DOCTYPE s:Envelope [<!ENTITY a "aaaaaaaaaa">' +
    Array.from({ length: 9 }, (_, i) => `<!ENTITY ${String.fromCharCode(98 + i)} "${`&${String.fromCharCode(97 + i)};`.repeat(10)}">`).join('') + ']>';
  const cases = [
    { name: 'not XML', body: 'this is not < xml' },
    { name: 'unclosed', body: `<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>${INFO}` },
    { name: 'not SOAP', body: `<Envelope>${INFO}</Envelope>` },
    { name: 'empty body', body: envelope('') },
    { name: 'entity expansion', body: laughs + envelope(`<GetDeviceInformation xmlns="${NS.device}">&j;</GetDeviceInformation>`, securityHeader()) },
    { name: 'external entity', body: `<!DOCTYPE s:Envelope [<!ENTITY x SYSTEM "file://${secret}">]>` +
      envelope(`<GetHostname xmlns="${NS.device}">&x;</GetHostname>`, securityHeader()) },
    { name: 'external entity in the user name', body: `<!DOCTYPE s:Envelope [<!ENTITY x SYSTEM "file://${secret}">]>` +
      envelope(INFO, securityHeader({ user: '&x;' }).replace('&amp;x;', '&x;')) },
  ];
  for (const c of cases) {
    const r = await rig.post(c.body);
    assert.deepEqual(faultOf(r).codes, ['env:Sender', 'ter:WellFormed'], c.name);
    assert.equal(r.status, 400, c.name);
    assert.ok(!r.body.includes('TOP-SECRET') && !r.body.includes('aaaaaaaaaa'), c.name);
  }
  // Still serving.
  assert.equal((await rig.post(envelope(INFO, securityHeader()))).status, 200);
});

test('a SOAP 1.1 envelope gets a VersionMismatch fault; two Body elements are refused', async () => {
  const soap11 = '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>' +
    `<GetSystemDateAndTime xmlns="${NS.device}"/></s:Body></s:Envelope>`;
  const r = await rig.post(soap11, { headers: { 'Content-Type': 'text/xml; charset=utf-8', SOAPAction: '""' } });
  assert.equal(r.status, 500);
  assert.match(r.body, /<env:Envelope xmlns:env="http:\/\/schemas\.xmlsoap\.org\/soap\/envelope\/"[^>]*><env:Header><upg:Upgrade><upg:SupportedEnvelope qname="upg:Envelope"\/><\/upg:Upgrade><\/env:Header><env:Body><env:Fault><faultcode>env:VersionMismatch<\/faultcode>/);
  // The status of one body, a move in the other: neither runs.
  const two = envelope(STATUS, securityHeader()).replace('</s:Envelope>', `<s:Body>${MOVE}</s:Body></s:Envelope>`);
  const refused = await rig.post(two);
  assert.deepEqual(faultOf(refused).codes, ['env:Sender', 'ter:WellFormed']);
  assert.equal(rig.poll('Pan').moving, false);
});

test('a body over the limit gets 413 before it is read', async () => {
  const big = envelope(`<GetDeviceInformation xmlns="${NS.device}">${'x'.repeat(70 * 1024)}</GetDeviceInformation>`);
  const r = await rig.post(big);
  assert.equal(r.status, 413);
  const atLimit = envelope(`<GetSystemDateAndTime xmlns="${NS.device}"><!--${'x'.repeat(60 * 1024)}--></GetSystemDateAndTime>`);
  assert.equal((await rig.post(atLimit)).status, 200);
});

test('requests one after the other, each on a connection of its own, never run out of places', async () => {
  // (Stalled and idle connections, floods and requests past the limit: http_test.js.)
  for (let i = 0; i < 100; i++) {
    const r = await rig.post(envelope(`<GetSystemDateAndTime xmlns="${NS.device}"/>`), { agent: false });
    assert.equal(r.status, 200);
  }
});

test('text passwords pass once allowed (and still not a wrong one)', async () => {
  await rig.stopFrontEnd();
  rig.options.passwordText = true;
  rig.writeConfig();
  await rig.startFrontEnd();
  assert.equal((await rig.post(envelope(STATUS, securityHeader({ type: 'PasswordText' })))).status, 200);
  assert.equal((await rig.post(envelope(STATUS, securityHeader({ type: 'PasswordText', noNonce: true })))).status, 200);
  await assertNotAuthorized(await rig.post(envelope(STATUS, securityHeader({ type: 'PasswordText', password: 'wrong' }))), 'wrong');
});

test('while the head homes, moves get a fault that says so', async () => {
  const homing = rig.post(envelope(HOME, securityHeader()));
  await until('homing to start', () => rig.managerProperty('Homing'), 20000, 20);
  const f = faultOf(await rig.post(envelope(MOVE, securityHeader())));
  assert.equal(f.codes[0], 'env:Receiver');
  assert.match(f.reason, /homing/);
  const status = await rig.post(envelope(STATUS, securityHeader()));
  assert.match(status.body, /<tt:MoveStatus><tt:PanTilt>UNKNOWN<\/tt:PanTilt><\/tt:MoveStatus><tt:Error>The head is homing( \(pan: [a-z-]+, tilt: [a-z-]+\))?<\/tt:Error>/);
  assert.equal((await homing).status, 200);
  await rig.homed();
});

test('the head service gone: a fault; back again: the front-end uses it again', async () => {
  await rig.stop('mcptd');
  const f = faultOf(await rig.post(envelope(MOVE, securityHeader())));
  assert.deepEqual([f.status, f.codes[0]], [500, 'env:Receiver']);
  assert.match(f.reason, /head service is not running/);
  const status = await rig.post(envelope(STATUS, securityHeader()));
  assert.match(status.body, /<tt:Error>The head service is not running<\/tt:Error>/);

  rig.startService();
  await rig.serviceOnBus();
  await until('the front-end to see the service', async () =>
    !(await rig.post(envelope(STATUS, securityHeader()))).body.includes('not running'), 10000, 100);
  assert.equal((await rig.post(envelope(HOME, securityHeader()))).status, 200);
  await rig.homed();
  const moved = await rig.post(envelope(MOVE, securityHeader()));
  assert.equal(moved.status, 200, moved.body);
  await until('the move', () => Math.abs(rig.poll('Pan').position - 12800) <= 8 && !rig.poll('Pan').moving, 30000, 100);
  // The end of the move reached the front-end from the new service too.
  await until('IDLE', async () => (await rig.post(envelope(STATUS, securityHeader()))).body
    .includes('<tt:PanTilt>IDLE</tt:PanTilt>'), 10000, 100);
});
