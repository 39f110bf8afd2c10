'use strict';
// The set-up every browser test file shares: the page's asset tree served as
// the window serves it, one headless Chromium, and, for files that run the
// page against the real service, which of their commands the driver answers
// and, when asked for, the test nodes of tests/peers. One call at the top of
// a file registers its before and after hooks:
//
//   const suite = browserHarness({ commands: ['get_status', 'unlock'], nodes: ['evm'] });
//
//   test('...', async (t) => {
//     if (!suite.needs(t)) return;           // skipped, saying why, when the service or a node is lacking
//     await suite.withDriver(async (driver) => {
//       await createWallet(driver);
//       const p = await suite.open(driver, { reducedMotion: 'reduce' });
//       ... suite.evm.url ...
//     });
//   });
//
// suite.server, suite.browser, suite.evm and suite.sol are there once the
// before hook has run.

const { before, after } = require('node:test');
const fs = require('node:fs');
const path = require('node:path');
const { Driver, probe, DRIVER, ROOT } = require('./driver');
const { launch, openPage, serve, assetRoot, missingAssets } = require('./page');

const PEERS = path.join(ROOT, 'tests', 'peers');
// The password of the wallets the tests make.
const PASSWORD = 'correct horse battery';
// Starting the test nodes may take this long.
const NODES_START = 180000;

// `commands`: the service's commands the file's tests need; the driver is
// asked for them once, before the tests. `nodes`: 'evm' (Hardhat behind
// "sepolia") and 'sol' (the Solana runtime behind "solana-devnet"), started
// once for the file when the service answers every command.
function browserHarness({ commands = [], nodes = [] } = {}) {
  const root = assetRoot();
  const missing = missingAssets(root);
  const atStart = [];
  const atEnd = [];
  let probed = { missing: [], reason: '' };
  let lacking = '';
  const suite = {
    root,
    missing,
    server: null,
    browser: null,
    evm: null,
    sol: null,

    // True when the driver answers every one of `needed` (by default all
    // the file's commands) and the file's nodes run; else skips the test,
    // saying why.
    needs(t, needed = commands) {
      const unanswered = needed.filter((c) => probed.missing.includes(c));
      if (unanswered.length) {
        t.skip(`pending: the service does not answer ${unanswered.join(', ')} yet`);
        return false;
      }
      if (lacking) {
        t.skip(`pending: ${lacking}`);
        return false;
      }
      return true;
    },

    // True when the driver runs at all; else skips the test, saying why.
    driverRuns(t) {
      if (fs.existsSync(DRIVER) && !/driver (exited|could not start)|no driver/.test(probed.reason)) return true;
      t.skip(`pending: the driver does not run (${probed.reason || `no driver at ${DRIVER}`})`);
      return false;
    },

    // Opens the page in a context of its own; `driver` may be null, and then
    // every command fails.
    open(driver, options = {}) {
      return openPage(suite.browser, suite.server.origin, { driver, ignore: missing, ...options });
    },

    // Runs `fn` with a fresh driver (its own data and stick folders, or those
    // of `options`), then stops it and removes its folders.
    async withDriver(...args) {
      const fn = args.pop();
      const driver = new Driver(args[0] || {});
      try {
        return await fn(driver);
      } finally {
        await closeDriver(driver);
      }
    },

    // `fn` runs once the file's nodes run, before the first test: for what
    // a file takes from them. (Node runs a file's before hooks side by side,
    // so a hook of the file's own could not wait for them.)
    atStart(fn) {
      atStart.push(fn);
    },

    // `fn` runs at the end, after the page's server has closed and before
    // the nodes stop: for drivers a file keeps across its tests.
    atEnd(fn) {
      atEnd.push(fn);
    },
  };

  before(async () => {
    if (commands.length) {
      probed = await probe(commands);
      if (probed.missing.length) {
        console.log(`# the service does not answer ${probed.missing.join(', ')} yet (${probed.reason})`);
      }
    }
    if (nodes.length && probed.missing.length) {
      lacking = `the service does not answer ${probed.missing.join(', ')} yet`;
    } else if (nodes.length && !fs.existsSync(path.join(PEERS, 'node_modules'))) {
      lacking = `the test nodes are not installed (${PEERS}/install)`;
      console.log(`# ${lacking}`);
    }
    suite.server = await serve(root);
    suite.browser = await launch();
    if (!root.staged) console.log(`# serving the sources in ${root.dir}: no staged asset tree in the build folder`);
    if (missing.length) console.log(`# missing from the asset tree: ${missing.join(', ')}`);
    if (!nodes.length || lacking) return;
    const { startEvmNode, startSolanaNode } = require(path.join(PEERS, 'start.js'));
    [suite.evm, suite.sol] = await Promise.all([
      nodes.includes('evm') ? startEvmNode() : null,
      nodes.includes('sol') ? startSolanaNode() : null,
    ]);
    for (const fn of atStart) await fn();
  }, nodes.length ? { timeout: NODES_START } : {});

  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
    for (const fn of atEnd) await fn();
    await suite.evm?.stop();
    await suite.sol?.stop();
  });

  return suite;
}

// Stops a driver and removes its data and stick folders.
async function closeDriver(driver) {
  await driver.stop();
  driver.cleanup();
}

// Makes a wallet from a new 12-word phrase on the driver's stick folder and
// gives the service's reply (its status); `mount` names another stick folder.
async function createWallet(driver, { mount = driver.mount } = {}) {
  const phrase = await driver.invoke('generate_phrase', { words: 12 });
  return driver.invoke('create_wallet', { phrase, password: PASSWORD, mount, recover: false });
}

module.exports = { browserHarness, createWallet, closeDriver, PASSWORD };
