'use strict';
// The set-up every browser test file shares: the page's staged asset tree
// served as the window serves it, one headless Chromium, and, when asked
// for, the test nodes of tests/peers. One call at the top of a file
// registers its before and after hooks:
//
//   const suite = browserHarness({ nodes: ['evm'] });
//
//   test('...', namingMissing(async () => {
//     await suite.withDriver(async (driver) => {
//       await createWallet(driver);
//       const p = await suite.open(driver, { reducedMotion: 'reduce' });
//       ... suite.evm.url ...
//     });
//   }));
//
// suite.server, suite.browser, suite.evm and suite.sol are there once the
// before hook has run. A staged tree that lacks a file, or test nodes whose
// packages are not installed, fail every test of the file, naming what is
// missing; a test that uses a driver names, when it fails, the driver that
// could not start or went away and the commands it did not know.

const { before, after } = require('node:test');
const path = require('node:path');
const { Driver, faultMark, faultsSince, ROOT } = require('./driver');
const { launch, openPage, serve, assetRoot, missingAssets } = require('./page');

const PEERS = path.join(ROOT, 'tests', 'peers');
// The password of the wallets the tests make.
const PASSWORD = 'correct horse battery';
// Starting the test nodes may take this long.
const NODES_START = 180000;

// `nodes`: 'evm' (Hardhat behind "sepolia") and 'sol' (the Solana runtime
// behind "solana-devnet"), started once for the file.
function browserHarness({ nodes = [] } = {}) {
  const root = assetRoot();
  const atStart = [];
  const atEnd = [];
  const suite = {
    root,
    server: null,
    browser: null,
    evm: null,
    sol: null,

    // Opens the page in a context of its own; `driver` may be null, and then
    // every command fails.
    open(driver, options = {}) {
      return openPage(suite.browser, suite.server.origin, { driver, ...options });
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
    const missing = missingAssets(root);
    if (missing.length) {
      throw new Error(`the staged asset tree ${root} lacks ${missing.join(', ')} (built by the brisvane-ui-assets target)`);
    }
    suite.server = await serve(root);
    suite.browser = await launch();
    if (!nodes.length) return;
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

// A test's function, `fn`, such that a failure after a driver could not
// start, went away or answered that it does not know a command starts with
// what was missing (each fault once), followed by what the test saw:
//
//   test('...', namingMissing(async () => { ... }));
function namingMissing(fn) {
  return async (t) => {
    const mark = faultMark();
    try {
      return await fn(t);
    } catch (err) {
      const seen = err instanceof Error ? err : new Error(String(err));
      const missing = faultsSince(mark).filter((fault) => !seen.message.includes(fault));
      if (!missing.length) throw seen;
      const lead = missing.join('\n') + '\n';
      seen.message = lead + seen.message;
      if (typeof seen.stack === 'string') seen.stack = lead + seen.stack;
      throw seen;
    }
  };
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

module.exports = { browserHarness, namingMissing, createWallet, closeDriver, PASSWORD };
