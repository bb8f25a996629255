// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The front-end's HTTP server under attack from the LAN: floods of GET/HEAD/OPTIONS from curl,
// idle and trickling connections of our own, huge and chunked bodies, requests piling up behind a
// stalled head service, a low descriptor limit; memory per connection. A PTZ Stop must get
// through during each.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const { Rig, securityHeader, envelope, NS, until, sleep } = require('./harness');

const LIMITS = { Connections: 64, ConnectionsPerAddress: 16, Requests: 8, RequestSeconds: 2 };
// In the sanitizer build freed memory is held back (quarantined) to catch its use: not here,
// where what stays behind is measured.
const frontEndEnv = { ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'quarantine_size_mb=0', 'thread_local_quarantine_size_kb=0']
  .filter(Boolean).join(':') };
const rig = new Rig({ keys: { Limits: LIMITS }, frontEndEnv });
before(async () => { await rig.setUp(); });
after(async () => { await rig.tearDown(); });

const STOP = `<Stop xmlns="${NS.ptz}"><ProfileToken>Profile1</ProfileToken><PanTilt>true</PanTilt></Stop>`;
const MOVE = `<AbsoluteMove xmlns="${NS.ptz}"><ProfileToken>Profile1</ProfileToken><Position>` +
  `<PanTilt xmlns="${NS.schema}" x="0.1" y="0"/></Position></AbsoluteMove>`;

function servicePid(r) {
  const reply = execFileSync(process.env.MCPT_GDBUS, ['call', '--address', r.address, '--dest', 'org.freedesktop.DBus',
    '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID',
    'io.wrenfall.PanTilt1'], { encoding: 'utf8' });
  return Number(/uint32 (\d+)/.exec(reply)[1]);
}
function pidOf(r) { return r.children.onvifd.pid; }
function descriptors(r) { return fs.readdirSync(`/proc/${pidOf(r)}/fd`).length; }
function rssKiB(r) { return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pidOf(r)}/status`, 'utf8'))[1]); }

// An authenticated Stop on a connection of its own, answered 200 within two seconds.
async function assertStopGoesThrough(r, during) {
  const started = Date.now();
  const reply = await Promise.race([r.post(envelope(STOP, securityHeader()), { servicePath: '/onvif/ptz_service', agent: false }),
    sleep(2000).then(() => ({ status: 'no answer within 2 s' }))]);
  assert.equal(reply.status, 200, `Stop during ${during}: ${reply.body || ''}`);
  return Date.now() - started;
}

// A raw connection of our own; `closed` resolves when the server closes it.
function connect(r, first = '', localAddress = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const s = net.connect({ port: r.port, host: '127.0.0.1', localAddress }, () => { if (first) s.write(first); resolve(s); });
    s.received = '';
    s.ended = new Promise((done) => s.on('close', () => { s.isEnded = true; done(); }));
    s.on('data', (d) => { s.received += d; });
    s.on('error', (e) => { if (!s.connecting) return; reject(e); });
  });
}

function curl(args) {
  return new Promise((resolve) => execFile('curl', ['-s', '-m', '5', ...args], { maxBuffer: 1 << 24 },
    (error, stdout) => resolve(stdout)));
}

test('GET, HEAD and OPTIONS floods get 405 with Connection: close and leave no connection behind', async () => {
  const base = descriptors(rig);
  const url = `http://127.0.0.1:${rig.port}/onvif/device_service`;
  const urls = Array(100).fill(['-o', '/dev/null', url]).flat();
  const [gets, heads, options] = await Promise.all([
    curl(['-w', '%{http_code}\n', ...urls]),
    curl(['-I', '-w', '%{http_code}\n', ...urls]),
    curl(['-X', 'OPTIONS', '-w', '%{http_code}\n', ...urls])]);
  for (const [name, codes] of [['GET', gets], ['HEAD', heads], ['OPTIONS', options]]) {
    assert.deepEqual([...new Set(codes.trim().split('\n'))], ['405'], `${name}: ${codes}`);
  }
  const headers = await curl(['-i', '-X', 'OPTIONS', url]);
  assert.match(headers, /^HTTP\/1\.1 405/);
  assert.match(headers, /\r\nConnection: close\r\n/i);
  assert.match(headers, /\r\nAllow: POST\r\n/i);
  // The client that sends and then waits is answered and closed, not left holding a place.
  const waiting = await connect(rig, 'GET / HTTP/1.1\r\nHost: x\r\n\r\n');
  await waiting.ended;
  assert.match(waiting.received, /^HTTP\/1\.1 405/);
  await until('the flood\'s descriptors closed', () => descriptors(rig) <= base, 3000);
  await assertStopGoesThrough(rig, 'the floods');
});

test('idle and trickling connections beyond the limit hold no place, and are cut off at the deadline', async () => {
  const held = [];
  try {
    for (let i = 0; i < 100; i++) held.push(await connect(rig));
    for (let i = 0; i < 100; i++) {
      held.push(await connect(rig, 'POST /onvif/ptz_service HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n<s:En'));
    }
    // One that trickles a header byte every 200 ms: active, but its request never completes.
    const trickler = await connect(rig, 'POST /onvif/ptz_service HTTP/1.1\r\n');
    held.push(trickler);
    const timer = setInterval(() => { if (!trickler.destroyed) trickler.write('X'); }, 200);
    try {
      await assertStopGoesThrough(rig, '200 idle and stalled connections');
      const opened = Date.now();
      await trickler.ended;
      const seconds = (Date.now() - opened) / 1000;
      assert.ok(seconds < LIMITS.RequestSeconds + 2, `the trickler was cut off after ${seconds} s`);
    } finally {
      clearInterval(timer);
    }
    assert.ok(descriptors(rig) < LIMITS.Connections + 32, `${descriptors(rig)} descriptors`);
  } finally {
    for (const s of held) s.destroy();
  }
});

test('one address flooding connections pushes out only its own', async () => {
  const others = [];
  const flood = [];
  try {
    for (let i = 0; i < 10; i++) others.push(await connect(rig, '', '127.0.0.3'));
    for (let i = 0; i < 200; i++) flood.push(await connect(rig, '', '127.0.0.2'));
    await sleep(100);
    assert.deepEqual(others.filter((s) => s.isEnded).length, 0, 'connections of another address were closed');
    assert.ok(flood.filter((s) => !s.isEnded).length <= LIMITS.ConnectionsPerAddress + 1,
      `${flood.filter((s) => !s.isEnded).length} of the flood's connections open`);
    await assertStopGoesThrough(rig, 'a flood of connections from one address');
  } finally {
    for (const s of [...others, ...flood]) s.destroy();
  }
});

test('a huge Content-Length gets 413 at once and a chunked body 411, both closed, nothing kept', async () => {
  const before = rssKiB(rig);
  const huge = await connect(rig, 'POST /onvif/ptz_service HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000000\r\n\r\n');
  await Promise.race([huge.ended, sleep(3000).then(() => assert.fail('the 413 connection stayed open'))]);
  assert.match(huge.received, /^HTTP\/1\.1 413/);
  assert.match(huge.received, /\r\nConnection: close\r\n/i);
  // A client that sends its body regardless: closed, nothing of it kept.
  const pushing = await connect(rig, 'POST /onvif/ptz_service HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000000\r\n\r\n');
  pushing.on('error', () => {});
  const chunk = Buffer.alloc(1 << 20, 'x');
  for (let i = 0; i < 50 && !pushing.destroyed; i++) { pushing.write(chunk); await sleep(5); }
  await Promise.race([pushing.ended, sleep(3000).then(() => assert.fail('the pushing connection stayed open'))]);

  const chunked = await connect(rig, 'POST /onvif/ptz_service HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n' +
    `100000\r\n${'y'.repeat(1000)}`);
  await Promise.race([chunked.ended, sleep(3000).then(() => assert.fail('the chunked connection stayed open'))]);
  assert.match(chunked.received, /^HTTP\/1\.1 411/);
  const grown = rssKiB(rig) - before;
  assert.ok(grown < 4096, `the front-end grew by ${grown} KiB`);
  await assertStopGoesThrough(rig, 'the huge bodies');
});

test('requests are counted while they are answered: past the limit 503, and they all end', async () => {
  // The head service stopped (SIGSTOP): moves wait for it, each holding a place.
  const service = servicePid(rig);
  process.kill(service, 'SIGSTOP');
  let waiting = [];
  try {
    waiting = Array.from({ length: LIMITS.Requests }, () =>
      rig.post(envelope(MOVE, securityHeader()), { servicePath: '/onvif/ptz_service', agent: false }));
    const over = await until('a request past the limit', async () => {
      const r = await rig.post(envelope(MOVE, securityHeader()), { servicePath: '/onvif/ptz_service', agent: false });
      return r.status === 503 ? r : null;
    }, 5000, 50);
    assert.equal(over.status, 503);
  } finally {
    process.kill(service, 'SIGCONT');
  }
  for (const r of await Promise.all(waiting)) assert.notEqual(r.status, 503);
  await assertStopGoesThrough(rig, 'the requests that piled up');
});

test('memory stays flat over thousands of connections', async () => {
  const get = 'GET / HTTP/1.1\r\nHost: x\r\n\r\n';
  const info = envelope(`<GetSystemDateAndTime xmlns="${NS.device}"/>`);
  const post = `POST /onvif/device_service HTTP/1.1\r\nHost: x\r\nContent-Length: ${Buffer.byteLength(info)}\r\n\r\n${info}`;
  const round = async (n) => {
    for (let i = 0; i < n; i += 50) {
      await Promise.all(Array.from({ length: 50 }, async (_, j) => {
        const s = await connect(rig, (i + j) % 2 ? get : post);
        await s.ended;
      }));
    }
  };
  await round(1000);  // the allocator's pools filled once
  const before = rssKiB(rig);
  const n = 8000;
  await round(n);
  const perConnection = ((rssKiB(rig) - before) * 1024) / n;
  // Measured: 0 bytes here; libsoup's server kept about 340 bytes per connection.
  assert.ok(perConnection < 100, `${perConnection.toFixed(0)} bytes kept per connection`);
});

test('below a low descriptor limit: fewer connections, no EMFILE, Stop still answered', async () => {
  const low = new Rig({ keys: { Limits: { Connections: 1000, RequestSeconds: 2 } }, wrapper: ['prlimit', '--nofile=64:64', '--'] });
  await low.setUp();
  try {
    assert.match(low.log('onvifd'), /At most 32 HTTP connections instead of 1000: the descriptor limit is 64/);
    const held = [];
    try {
      for (let i = 0; i < 200; i++) held.push(await connect(low));
      await assertStopGoesThrough(low, '200 connections past the descriptor limit');
    } finally {
      for (const s of held) s.destroy();
    }
    assert.equal(low.children.onvifd.exitCode, null, low.log('onvifd'));
    assert.doesNotMatch(low.log('onvifd'), /HTTP server stops/);
  } finally {
    await low.tearDown();
  }
});
