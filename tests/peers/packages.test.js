// The stamp of a test folder's npm packages (tests/support/npm_packages.js),
// which tests/peers/install and tests/ui/run keep: `npm ci` runs only when the
// lock file or Node has changed, and a test node refuses packages installed
// for another lock file or Node. Here npm is a stand-in on the PATH that
// records each call, in a folder of its own.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const helper = path.join(__dirname, "..", "support", "npm_packages.js");
const { problem } = require(helper);

function folder(t) {
  const top = fs.mkdtempSync(path.join(os.tmpdir(), "brisvane-packages-"));
  t.after(() => fs.rmSync(top, { recursive: true, force: true }));
  const dir = path.join(top, "project");
  const bin = path.join(top, "bin");
  fs.mkdirSync(dir);
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(dir, "package-lock.json"), '{"lockfileVersion": 3, "packages": {}}\n');
  // npm: appends its working folder and arguments to calls.txt, makes
  // node_modules, and ends with $NPM_STATUS.
  fs.writeFileSync(path.join(bin, "npm"),
    `#!/bin/sh\necho "$PWD $*" >> "${top}/calls.txt"\nmkdir -p node_modules\nexit "\${NPM_STATUS:-0}"\n`,
    { mode: 0o755 });
  const calls = () => {
    try {
      return fs.readFileSync(path.join(top, "calls.txt"), "utf8").split("\n").filter(Boolean);
    } catch {
      return [];
    }
  };
  const install = (env = {}) =>
    spawnSync(process.execPath, [helper, "install", dir, "--ignore-scripts", "--no-audit"], {
      env: { ...process.env, PATH: `${bin}:${process.env.PATH}`, ...env },
      encoding: "utf8",
    });
  return { dir, calls, install, stamp: path.join(dir, "node_modules", ".installed-from") };
}

test("npm ci runs once for a lock file and a Node, and again when either changes", (t) => {
  const { dir, calls, install, stamp } = folder(t);
  assert.match(problem(dir, "the installer"), /are not installed .*: run the installer$/);

  const steps = [
    { what: "first install", change: () => {}, runs: true },
    { what: "nothing changed", change: () => {}, runs: false },
    { what: "nothing changed, again", change: () => {}, runs: false },
    {
      what: "lock file changed",
      change: () => fs.appendFileSync(path.join(dir, "package-lock.json"), " "),
      stale: /installed for another lock file or Node/,
      runs: true,
    },
    {
      what: "installed under another Node",
      change: () => fs.writeFileSync(stamp, fs.readFileSync(stamp, "utf8").replace(/node-v\S+/, "node-v18.20.4")),
      stale: /installed for another lock file or Node .*node-v18\.20\.4/,
      runs: true,
    },
    { what: "stamp removed", change: () => fs.rmSync(stamp), stale: /are not installed/, runs: true },
  ];
  let expected = 0;
  for (const step of steps) {
    step.change();
    if (step.stale) assert.match(problem(dir, "x") ?? "", step.stale, step.what);
    const run = install();
    assert.equal(run.status, 0, `${step.what}: ${run.stderr}`);
    if (step.runs) expected++;
    assert.equal(calls().length, expected, step.what);
    assert.equal(problem(dir, "x"), null, step.what);
  }
  assert.deepEqual(new Set(calls()), new Set([`${dir} ci --ignore-scripts --no-audit`]));
  const lock = fs.readFileSync(path.join(dir, "package-lock.json"));
  const sha = require("node:crypto").createHash("sha256").update(lock).digest("hex");
  assert.equal(fs.readFileSync(stamp, "utf8"), `${sha} node-${process.version}\n`);
});

test("a failed npm ci leaves no stamp, and the next run tries again", (t) => {
  const { dir, calls, install, stamp } = folder(t);
  const failed = install({ NPM_STATUS: "3" });
  assert.equal(failed.status, 3);
  assert.equal(fs.existsSync(stamp), false);
  assert.match(problem(dir, "x"), /are not installed/);
  assert.equal(install().status, 0);
  assert.equal(calls().length, 2);
  assert.equal(problem(dir, "x"), null);
});
