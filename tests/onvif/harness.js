// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A private message bus, the head service on the simulated head (in real time) — both from the rig
// of every front-end's tests, tests/rig/mcpt_rig.py — and mcpt-onvifd on 127.0.0.1 in front of
// them, for one node test file. Ports are picked by the programs themselves
// (port 0) and read from their logs, so parallel tests never collide; every byte goes to 127.0.0.1.
'use strict';
const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const dgram = require('node:dgram');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (run the tests through ctest)`);
  return v;
};

const USER = 'operator';
const PASSWORD = 'pan tilt & <secret>';
// A second user, with a password of the characters that every client accepts (some refuse < and >).
const PLAIN_USER = 'desk';
const PLAIN_PASSWORD = 'pan-tilt-2';

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

async function until(what, check, timeoutMs = 30000, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

class Rig {
  constructor(options = {}) {
    this.options = options;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mcpt-onvif-'));
    this.prefix = `mcpt_onvif_${process.pid}_`;
    this.children = {};
  }

  log(name) {
    try { return fs.readFileSync(path.join(this.dir, `${name}.log`), 'utf8'); } catch { return ''; }
  }

  start(name, program, args, extraEnv = {}) {
    const out = fs.openSync(path.join(this.dir, `${name}.log`), 'a');
    const child = spawn(program, args, { env: { ...process.env, ...extraEnv }, stdio: ['ignore', out, out] });
    fs.closeSync(out);
    this.children[name] = child;
    child.exited = new Promise((resolve) => child.on('exit', resolve));
    return child;
  }

  // A command to the rig ('stop', 'start'); the lines of its answer up to `last`.
  async rigCommand(command, last) {
    this.rig.stdin.write(`${command}\n`);
    return this.rigLines(last);
  }

  async rigLines(last) {
    const lines = [];
    for (;;) {
      while (!this.rigOut.includes('\n')) {
        if (this.rig.exitCode !== null) throw new Error(`the rig ended (${this.rig.exitCode}):\n${this.log('rig')}`);
        await sleep(10);
      }
      const at = this.rigOut.indexOf('\n');
      const line = this.rigOut.slice(0, at);
      this.rigOut = this.rigOut.slice(at + 1);
      lines.push(line);
      if (line.startsWith(last)) return lines;
    }
  }

  // Ends a child with SIGTERM; its exit code (null when a signal ended it). The service is the
  // rig's, which ends it; the bus ends with the rig.
  async stop(name) {
    if (name === 'mcptd') {
      const [answer] = await this.rigCommand('stop', 'stopped');
      return Number(answer.split(' ')[1]);
    }
    if (name === 'bus') {
      if (this.rig && this.rig.exitCode === null) {
        this.rig.stdin.end();
        await this.rig.exited;
      }
      return this.rig ? this.rig.exitCode : null;
    }
    const child = this.children[name];
    if (!child) return null;
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await child.exited;
      clearTimeout(timer);
    }
    return child.exitCode;
  }

  // Ends the front-end, which must exit cleanly (a sanitizer's report makes it exit otherwise).
  async stopFrontEnd() {
    const code = await this.stop('onvifd');
    if (code !== 0) throw new Error(`mcpt-onvifd exited with ${code}:\n${this.log('onvifd')}`);
  }

  // The service again, on the same bus and head (the rig waits until it is on the bus).
  startService() {
    this.starting = this.rigCommand('start', 'ready');
    return this.starting;
  }

  async serviceOnBus() {
    if (this.starting) await this.starting;
    await until('the head service on the bus', () => {
      try {
        const r = execFileSync(env('MCPT_GDBUS'), ['call', '--address', this.address, '--dest', 'org.freedesktop.DBus',
          '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', 'io.wrenfall.PanTilt1'],
        { encoding: 'utf8' });
        return r.includes('true');
      } catch { return false; }
    });
  }

  async setUp() {
    const rigLog = fs.openSync(path.join(this.dir, 'rig.log'), 'a');
    this.rig = spawn(env('MCPT_PYTHON'), [env('MCPT_RIG'), '--dir', this.dir, '--service', env('MCPT_SERVICE'),
      '--dbus-daemon', env('MCPT_DBUS_DAEMON'), '--gdbus', env('MCPT_GDBUS'), '--config', env('MCPT_HEAD_CONF'),
      '--ipc-prefix', this.prefix], { stdio: ['pipe', 'pipe', rigLog] });
    fs.closeSync(rigLog);
    this.rig.exited = new Promise((resolve) => this.rig.on('exit', resolve));
    this.rigOut = '';
    this.rig.stdout.on('data', (chunk) => { this.rigOut += chunk; });
    for (const line of await this.rigLines('ready')) {
      const m = /^bus=(.*)$/.exec(line);
      if (m) this.address = m[1];
    }

    this.writeConfig();
    // What a test needs in place before the front-end's first start (a state directory's files,
    // the service's own presets).
    if (this.options.beforeFrontEnd) await this.options.beforeFrontEnd(this);
    await this.startFrontEnd();
  }

  get stateDir() { return path.join(this.dir, 'state'); }

  // Writes the front-end's key file and users file from the options.
  writeConfig() {
    const users = path.join(this.dir, 'users');
    fs.writeFileSync(users, `${USER}:${PASSWORD}\n${PLAIN_USER}:${PLAIN_PASSWORD}\n`, { mode: 0o600 });
    const keys = {
      Device: { Name: 'Test head', Manufacturer: 'Wrenfall', Model: 'PanTilt1', SerialNumber: 'T-1', HardwareId: 'PT1-test' },
      Camera: { HorizontalFov: 60, VerticalFov: 40, Resolution: '1280x720', StreamUri: 'rtsp://127.0.0.1:8554/cam' },
      Security: { UsersFile: users, AllowPasswordText: this.options.passwordText ? 'true' : 'false', ClockSkew: 300 },
      Discovery: { Enabled: 'true', Port: 0, Multicast: 'false', Hello: 'false' },
      Limits: { RequestBodyBytes: 65536, Connections: 64, Requests: 64, RequestSeconds: 10 },
    };
    for (const [group, values] of Object.entries(this.options.keys || {})) Object.assign(keys[group], values);
    const text = Object.entries(keys).map(([g, kv]) => `[${g}]\n` +
      Object.entries(kv).map(([k, v]) => `${k}=${v}\n`).join('')).join('\n');
    this.config = path.join(this.dir, 'onvif.conf');
    fs.writeFileSync(this.config, text);
  }

  // Starts mcpt-onvifd and waits until it listens (its log starts afresh each time).
  async startFrontEnd() {
    fs.rmSync(path.join(this.dir, 'onvifd.log'), { force: true });
    // options.wrapper: a command the front-end runs under (prlimit, for a low descriptor limit).
    const wrapper = this.options.wrapper || [];
    this.start('onvifd', wrapper.length ? wrapper[0] : env('MCPT_ONVIFD'), [...wrapper.slice(1),
      ...(wrapper.length ? [env('MCPT_ONVIFD')] : []), '--config', this.config, '--listen', '127.0.0.1:0',
      '--bus-address', this.address, '--state-dir', this.stateDir], this.options.frontEndEnv || {});
    const m = await until('mcpt-onvifd listening', () => /Listening on 127\.0\.0\.1:(\d+)/.exec(this.log('onvifd')));
    this.port = Number(m[1]);
    const d = await until('discovery', () => /WS-Discovery on UDP port (\d+) as (\S+)/.exec(this.log('onvifd')));
    this.discoveryPort = Number(d[1]);
    this.uuid = d[2];
  }

  async tearDown() {
    let failure = null;
    try { await this.stopFrontEnd(); } catch (e) { failure = e; }
    for (const name of ['mcptd', 'bus']) await this.stop(name);
    for (const f of fs.readdirSync('/dev/shm')) {
      if (f.startsWith(this.prefix) || f.startsWith(`sem.${this.prefix}`)) fs.rmSync(path.join('/dev/shm', f), { force: true });
    }
    if (!process.env.MCPT_KEEP_SCRATCH) fs.rmSync(this.dir, { recursive: true, force: true });
    if (failure) throw failure;
  }

  // The service's own reading of an axis: [position, status, moving].
  poll(axis) {
    const r = execFileSync(env('MCPT_GDBUS'), ['call', '--address', this.address, '--dest', 'io.wrenfall.PanTilt1',
      '--object-path', `/io/wrenfall/PanTilt1/${axis}`, '--method', 'io.wrenfall.PanTilt1.Axis.Poll'], { encoding: 'utf8' });
    const m = /\((-?\d+), '(\w+)', (true|false)\)/.exec(r);
    if (!m) throw new Error(`unexpected Poll reply: ${r}`);
    return { position: Number(m[1]), status: m[2], moving: m[3] === 'true' };
  }

  property(axis, name) {
    const r = execFileSync(env('MCPT_GDBUS'), ['call', '--address', this.address, '--dest', 'io.wrenfall.PanTilt1',
      '--object-path', `/io/wrenfall/PanTilt1/${axis}`, '--method', 'org.freedesktop.DBus.Properties.Get',
      'io.wrenfall.PanTilt1.Axis', name], { encoding: 'utf8' });
    const m = /<(?:int32 |uint32 )?(-?\w+)>/.exec(r);
    return m[1] === 'true' ? true : m[1] === 'false' ? false : Number(m[1]);
  }

  managerProperty(name) {
    const r = execFileSync(env('MCPT_GDBUS'), ['call', '--address', this.address, '--dest', 'io.wrenfall.PanTilt1',
      '--object-path', '/io/wrenfall/PanTilt1', '--method', 'org.freedesktop.DBus.Properties.Get',
      'io.wrenfall.PanTilt1.Manager', name], { encoding: 'utf8' });
    return /<true>/.test(r);
  }

  // A method of the service's Presets interface; its reply as gdbus prints it.
  presetsCall(method, ...args) {
    return execFileSync(env('MCPT_GDBUS'), ['call', '--address', this.address, '--dest', 'io.wrenfall.PanTilt1',
      '--object-path', '/io/wrenfall/PanTilt1', '--method', `io.wrenfall.PanTilt1.Presets.${method}`, '--', ...args.map(String)],
    { encoding: 'utf8' });
  }

  // A property of the service's Presets interface as gdbus prints it.
  presetsProperty(name) {
    return execFileSync(env('MCPT_GDBUS'), ['call', '--address', this.address, '--dest', 'io.wrenfall.PanTilt1',
      '--object-path', '/io/wrenfall/PanTilt1', '--method', 'org.freedesktop.DBus.Properties.Get',
      'io.wrenfall.PanTilt1.Presets', name], { encoding: 'utf8' });
  }

  // The service's presets: { name: { pan, tilt } } (a name holds no quote).
  servicePresets() {
    const out = {};
    for (const m of this.presetsProperty('Presets').matchAll(/'([^']*)': \((-?\d+), (-?\d+)\)/g)) {
      out[m[1]] = { pan: Number(m[2]), tilt: Number(m[3]) };
    }
    return out;
  }

  // Homing has ended with both axes homed (an axis may count as homed from the service's last run
  // while a new homing still runs).
  async homed() {
    await until('homing to end', () => !this.managerProperty('Homing') && this.property('Pan', 'Homed') &&
      this.property('Tilt', 'Homed'), 120000, 100);
  }

  async standing() {
    return until('both axes standing', () => !this.poll('Pan').moving && !this.poll('Tilt').moving, 60000, 100);
  }

  // A raw SOAP request: { status, body }.
  post(body, { servicePath = '/onvif/device_service', headers = {}, agent = undefined } = {}) {
    return new Promise((resolve, reject) => {
      const req = http.request({ host: '127.0.0.1', port: this.port, path: servicePath, method: 'POST', agent,
        headers: { 'Content-Type': 'application/soap+xml; charset=utf-8', 'Content-Length': Buffer.byteLength(body), ...headers } },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
      });
      req.on('error', reject);
      req.end(body);
    });
  }

  probe(body, waitMs = 1500) {
    return new Promise((resolve, reject) => {
      const socket = dgram.createSocket('udp4');
      const timer = setTimeout(() => { socket.close(); resolve(null); }, waitMs);
      socket.on('message', (msg) => { clearTimeout(timer); socket.close(); resolve(msg.toString('utf8')); });
      socket.on('error', reject);
      socket.send(body, this.discoveryPort, '127.0.0.1');
    });
  }
}

// A UsernameToken header; `over` replaces any of its parts.
function securityHeader(over = {}) {
  const nonce = over.nonceBytes || crypto.randomBytes(16);
  const created = over.created || new Date().toISOString();
  const password = over.password !== undefined ? over.password : PASSWORD;
  const type = over.type || 'PasswordDigest';
  const secret = type === 'PasswordDigest'
    ? crypto.createHash('sha1').update(Buffer.concat([nonce, Buffer.from(created), Buffer.from(password)])).digest('base64')
    : password;
  const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  return '<s:Header><wsse:Security xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"' +
    ' xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"><wsse:UsernameToken>' +
    `<wsse:Username>${esc(over.user || USER)}</wsse:Username>` +
    `<wsse:Password Type="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#${type}">${esc(secret)}</wsse:Password>` +
    (over.noNonce ? '' : `<wsse:Nonce>${nonce.toString('base64')}</wsse:Nonce>`) +
    `<wsu:Created>${created}</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>`;
}

function envelope(body, header = '') {
  return `<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope">${header}<s:Body>${body}</s:Body></s:Envelope>`;
}

const NS = {
  device: 'http://www.onvif.org/ver10/device/wsdl',
  media: 'http://www.onvif.org/ver10/media/wsdl',
  ptz: 'http://www.onvif.org/ver20/ptz/wsdl',
  schema: 'http://www.onvif.org/ver10/schema',
};

module.exports = { Rig, securityHeader, envelope, NS, USER, PASSWORD, PLAIN_USER, PLAIN_PASSWORD, until, sleep };
