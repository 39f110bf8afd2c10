// The npm packages of a test folder (tests/peers, tests/ui): installed by
// `npm ci` exactly as the folder's package-lock.json pins them, with a stamp,
// node_modules/.installed-from, naming the lock file (its SHA-256) and the
// Node they were installed under. A folder whose stamp matches needs neither
// time nor the registry again.
//
//   node npm_packages.js install DIR [npm ci option...]
//       runs `npm ci` in DIR unless its stamp already matches, then writes it
//   require(".../npm_packages").problem(dir, installer)
//       null when DIR's packages are in place for this lock file and this
//       Node, else why not (naming `installer`, the command that mends it)
//   require(".../npm_packages").exitUnlessInstalled(dir, installer)
//       the same check for a program that needs them: the reason on standard
//       error and status 1 when they are not in place
"use strict";

const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const { spawnSync } = require("node:child_process");

const stampPath = (dir) => path.join(dir, "node_modules", ".installed-from");

// What the stamp says once `npm ci` has installed DIR's lock file under this Node.
function wantedStamp(dir) {
  const lock = fs.readFileSync(path.join(dir, "package-lock.json"));
  return `${crypto.createHash("sha256").update(lock).digest("hex")} node-${process.version}`;
}

function readStamp(dir) {
  try {
    return fs.readFileSync(stampPath(dir), "utf8").trim();
  } catch {
    return null;
  }
}

function problem(dir, installer) {
  const stamp = readStamp(dir);
  if (stamp === null) {
    return `the npm packages of ${dir} are not installed (no ${stampPath(dir)}): run ${installer}`;
  }
  const want = wantedStamp(dir);
  if (stamp !== want) {
    return `the npm packages of ${dir} were installed for another lock file or Node ` +
      `(${stamp}; this is ${want}): run ${installer}`;
  }
  return null;
}

function exitUnlessInstalled(dir, installer) {
  const why = problem(dir, installer);
  if (why === null) return;
  process.stderr.write(`${why}\n`);
  process.exit(1);
}

// npm ci in DIR when its stamp does not match; the exit status.
function install(dir, npmOptions) {
  const want = wantedStamp(dir);
  if (readStamp(dir) === want) return 0;
  fs.rmSync(stampPath(dir), { force: true });
  const npm = spawnSync("npm", ["ci", ...npmOptions], { cwd: dir, stdio: "inherit" });
  if (npm.error) {
    process.stderr.write(`npm ci in ${dir}: ${npm.error.message}\n`);
    return 1;
  }
  if (npm.status !== 0) return npm.status ?? 1;
  fs.writeFileSync(stampPath(dir), `${want}\n`);
  return 0;
}

module.exports = { problem, exitUnlessInstalled };

if (require.main === module) {
  const [command, dir, ...npmOptions] = process.argv.slice(2);
  if (command !== "install" || !dir) {
    process.stderr.write("usage: node npm_packages.js install DIR [npm ci option...]\n");
    process.exit(2);
  }
  process.exit(install(path.resolve(dir), npmOptions));
}
