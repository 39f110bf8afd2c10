'use strict';
// The window-less driver: the real service on stdin/stdout, one JSON request
// per line in, one reply or event per line out.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const ROOT = path.resolve(__dirname, '../../..');
const BUILD = process.env.BRISVANE_BUILD || path.join(ROOT, 'build');
const DRIVER = process.env.BRISVANE_DRIVER || path.join(BUILD, 'brisvane-driver');

class Driver {
  constructor({ home, mount, env = {} } = {}) {
    this.home = home || fs.mkdtempSync(path.join(os.tmpdir(), 'brisvane-home-'));
    this.mount = mount || fs.mkdtempSync(path.join(os.tmpdir(), 'brisvane-stick-'));
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Set();
    this.exited = null;
    this.stopping = false;
    this.stderr = '';
    this.proc = spawn(DRIVER, [], {
      cwd: this.home,
      env: { ...process.env, ...OFFLINE, BRISVANE_HOME: this.home, BRISVANE_TEST_MOUNT: this.mount, ...env },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.proc.stderr.on('data', (chunk) => { this.stderr += chunk; });
    this.proc.stdin.on('error', () => {});
    this.proc.on('error', (err) => this.finish(`the driver ${DRIVER} could not start: ${err.message}`));
    this.proc.on('exit', (code, signal) => {
      if (this.stopping) return this.finish('the driver was stopped');
      const said = this.stderr.trim().split('\n').pop();
      this.finish(`the driver ${DRIVER} exited on its own (${signal || `status ${code}`})${said ? `: ${said}` : ''}`);
    });
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => this.onLine(line));
  }

  onLine(line) {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    if (msg && typeof msg.event === 'string') {
      for (const fn of this.listeners) fn(msg.event, msg.payload);
      return;
    }
    const waiter = this.pending.get(msg.id);
    if (!waiter) return;
    this.pending.delete(msg.id);
    waiter('err' in msg ? { err: msg.err } : { ok: msg.ok });
  }

  finish(reason) {
    if (this.exited) return;
    this.exited = reason;
    for (const waiter of this.pending.values()) waiter({ err: reason, dead: true });
    this.pending.clear();
  }

  // Resolves with {ok: result} or {err: message}; never rejects. A driver
  // that has gone, or answers that it does not know `cmd`, is noted as a
  // fault (see faultsSince).
  async request(cmd, args = {}) {
    const reply = this.exited ? { err: this.exited, dead: true } : await new Promise((resolve) => {
      const id = this.nextId++;
      this.pending.set(id, resolve);
      this.proc.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
    if (reply.dead && !this.stopping) {
      note(reply.err);
    } else if ('err' in reply && reply.err === `command ${cmd} not found`) {
      note(`the driver ${DRIVER} does not know the command ${cmd} (it answers "${reply.err}")`);
    }
    return reply;
  }

  async invoke(cmd, args = {}) {
    const reply = await this.request(cmd, args);
    if ('err' in reply) throw new Error(`${cmd}: ${reply.err}`);
    return reply.ok;
  }

  onEvent(fn) {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  async stop() {
    this.stopping = true;
    if (!this.exited) {
      const gone = new Promise((resolve) => this.proc.once('exit', resolve));
      this.proc.stdin.end();
      const timer = setTimeout(() => this.proc.kill('SIGKILL'), 3000);
      await gone;
      clearTimeout(timer);
    }
  }

  cleanup() {
    fs.rmSync(this.home, { recursive: true, force: true });
    fs.rmSync(this.mount, { recursive: true, force: true });
  }
}

// Every network's node points at a closed local port, so nothing a page test
// does ever reaches a public node.
const NETWORK_IDS = [
  'ethereum', 'base', 'arbitrum', 'optimism', 'polygon', 'bsc', 'avalanche', 'solana', 'sepolia', 'base-sepolia',
  'solana-devnet',
];
const CLOSED_NODE = 'http://127.0.0.1:9/';
const OFFLINE = Object.fromEntries([
  ...NETWORK_IDS.map((id) => [`BRISVANE_RPC_${id.toUpperCase().replaceAll('-', '_')}`, CLOSED_NODE]),
  ['SOLANA_RPC_URL', CLOSED_NODE],
]);

// What the drivers of this process lacked, in the order it showed: a driver
// that could not start or went away while asked, a command a driver answered
// with its "not found" message. A test that fails names the faults noted
// while it ran (harness.js), so that the failure says what is missing.
const faults = [];

function note(fault) {
  faults.push(fault);
}

// A mark to pass to faultsSince.
function faultMark() {
  return faults.length;
}

// The faults noted since `mark`, each once.
function faultsSince(mark) {
  return [...new Set(faults.slice(mark))];
}

module.exports = { Driver, faultMark, faultsSince, DRIVER, BUILD, ROOT };
