'use strict';
// The balances table against real nodes: a Hardhat EVM node with a real
// ERC-20 behind "sepolia" and the Solana runtime behind "solana-devnet"
// (tests/peers), reached by the real service through BRISVANE_RPC_*.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { snapshotThemes, until } = require('../support/page');
const { browserHarness, namingMissing, createWallet } = require('../support/harness');

const SLOW = 180000;

const suite = browserHarness({ nodes: ['evm', 'sol'] });

// Runs `fn` with a driver on the test nodes whose service holds a new
// wallet, and the wallet's first account.
function withWallet(fn) {
  const env = { BRISVANE_RPC_SEPOLIA: suite.evm.url, BRISVANE_RPC_SOLANA_DEVNET: suite.sol.url };
  return suite.withDriver({ env }, async (driver) => fn(driver, (await createWallet(driver)).accounts[0]));
}

function open(driver, network) {
  return suite.open(driver, { storage: { 'brisvane.network': network }, reducedMotion: 'reduce' });
}

function short(text) {
  return text.length > 16 ? `${text.slice(0, 6)}…${text.slice(-4)}` : text;
}

// The table as the page shows it, once no loading row is left.
async function shownRows(page) {
  await until(page, () => document.querySelector('#assets tr') !== null &&
    document.querySelector('#assets tr.is-loading') === null, undefined, SLOW);
  return page.evaluate(() => ({
    rows: [...document.querySelectorAll('#assets tr')].map((tr) => ({
      cells: [...tr.cells].map((c) => c.textContent),
      err: tr.classList.contains('is-err'),
    })),
    balance: document.getElementById('account-balance').textContent,
  }));
}

// The rows the page must show for a reply of the service.
function rowsOf(reply) {
  return reply.assets.map((a) => ({
    cells: [a.symbol, a.error ? 'unavailable' : a.amount, a.address ? short(a.address) : 'native'],
    err: Boolean(a.error),
  }));
}

// Holds the service's replies to get_balances until the test releases them.
// A release gives a promise that settles once the page has taken the reply
// in: the page renders a reply (or drops a stale one) in the step that
// resumes on it, and a task later every such step has run.
function holdBalances(page) {
  return page.evaluate(() => {
    window.__held = [];
    const through = shellBridge.invoke.bind(shellBridge);
    const nextTask = () => new Promise((resolve) => setTimeout(resolve));
    shellBridge.invoke = (command, args) => {
      const reply = through(command, args);
      if (command !== 'get_balances') return reply;
      let release;
      const answer = new Promise((resolve, reject) => {
        release = () => reply.then(resolve, reject);
      });
      const taken = answer.then(nextTask, nextTask);
      window.__held.push({ network: args.network, release: () => { release(); return taken; } });
      return answer;
    };
  });
}

test('balances from Hardhat and from the Solana runtime, and a token added from its contract', { timeout: 2 * SLOW }, namingMissing(async () => {
  await withWallet(async (driver, account) => {
    await suite.evm.setBalance(account.evm, 1500000000000000000n); // 1.5 ETH
    await suite.evm.mint(account.evm, 5n * 10n ** 18n); // 5 TST
    await suite.sol.airdrop(account.sol, 2000000000n); // 2 SOL
    const { mint } = await suite.sol.call('test_createMint', [{ decimals: 6 }]);
    await suite.sol.call('test_mintTo', [{ mint, amount: 1234500, owner: account.sol }]);
    const networks = await driver.invoke('get_networks');
    const sepolia = networks.find((n) => n.id === 'sepolia');
    const devnet = networks.find((n) => n.id === 'solana-devnet');

    const p = await open(driver, 'sepolia');
    const { page } = p;
    try {
      // Sepolia: the native row first, from the node.
      let shown = await shownRows(page);
      let reply = await driver.invoke('get_balances', { network: 'sepolia', account: 0 });
      assert.deepEqual(shown.rows, rowsOf(reply));
      assert.deepEqual(shown.rows[0], { cells: [sepolia.symbol, '1.5', 'native'], err: false });
      assert.equal(shown.balance, `1.5 ${sepolia.symbol}`);
      assert.ok(!shown.rows.some((r) => r.cells[0] === suite.evm.info.token_symbol), 'the test token is not listed before it is added');
      await snapshotThemes(page, 'wallet-balances-sepolia');

      // A contract without code is refused with the service's words; the field keeps its text.
      await page.fill('#token-addr', account.evm);
      await page.click('#add-token button');
      await until(page, () => document.getElementById('toast').classList.contains('is-err'), undefined, SLOW);
      assert.equal(await page.textContent('#toast'), `no contract at that address on ${sepolia.name}`);
      assert.equal(await page.inputValue('#token-addr'), account.evm);

      // The real ERC-20, typed with blanks around it.
      await page.fill('#token-addr', `  ${suite.evm.info.token}  `);
      await page.click('#add-token button');
      await until(page, () => document.getElementById('toast').textContent.endsWith(' added'), undefined, SLOW);
      assert.equal(await page.textContent('#toast'), `${suite.evm.info.token_symbol} added`);
      assert.equal(await page.inputValue('#token-addr'), '');
      shown = await shownRows(page);
      reply = await driver.invoke('get_balances', { network: 'sepolia', account: 0 });
      assert.deepEqual(shown.rows, rowsOf(reply));
      const added = shown.rows.find((r) => r.cells[0] === suite.evm.info.token_symbol);
      assert.deepEqual(added, { cells: [suite.evm.info.token_symbol, '5', short(suite.evm.info.token.toLowerCase())], err: false });
      await snapshotThemes(page, 'wallet-balances-token-added');

      // A token whose balance query fails keeps its row, marked, without the node's words.
      const code = await suite.evm.call('eth_getCode', [suite.evm.info.token, 'latest']);
      await suite.evm.call('hardhat_setCode', [suite.evm.info.token, '0x']);
      try {
        await page.click('#accounts li button');
        shown = await shownRows(page);
        reply = await driver.invoke('get_balances', { network: 'sepolia', account: 0 });
        assert.deepEqual(shown.rows, rowsOf(reply));
        const failed = shown.rows.find((r) => r.cells[0] === suite.evm.info.token_symbol);
        assert.deepEqual(failed, { cells: [suite.evm.info.token_symbol, 'unavailable', short(suite.evm.info.token.toLowerCase())], err: true });
        assert.equal(shown.balance, `1.5 ${sepolia.symbol}`);
        const look = await page.evaluate(() => {
          const cell = document.querySelector('#assets tr.is-err td.num');
          return [getComputedStyle(cell).color, getComputedStyle(cell).fontSize];
        });
        assert.deepEqual(look, ['rgb(255, 138, 122)', '12px']);
        await snapshotThemes(page, 'wallet-balances-token-failed');
      } finally {
        await suite.evm.call('hardhat_setCode', [suite.evm.info.token, code]);
      }

      // Solana Devnet: SOL, then the holding under its shortened mint.
      await page.selectOption('#network', 'solana-devnet');
      shown = await shownRows(page);
      reply = await driver.invoke('get_balances', { network: 'solana-devnet', account: 0 });
      assert.deepEqual(shown.rows, rowsOf(reply));
      assert.deepEqual(shown.rows, [
        { cells: [devnet.symbol, '2', 'native'], err: false },
        { cells: [`${mint.slice(0, 4)}…${mint.slice(-4)}`, '1.2345', short(mint)], err: false },
      ]);
      assert.equal(shown.balance, `2 ${devnet.symbol}`);
      assert.equal(await page.evaluate(() => document.getElementById('add-token').hidden), true);
      await snapshotThemes(page, 'wallet-balances-solana');
      assert.deepEqual(await p.csp(), []);
      assert.deepEqual(p.problems, []);
    } finally {
      await p.close();
    }
  });
}));

test('switching quickly: only the reply to the newest request is shown, whatever the order of arrival', { timeout: 2 * SLOW }, namingMissing(async () => {
  await withWallet(async (driver, account) => {
    await suite.evm.setBalance(account.evm, 250000000000000000n); // 0.25 ETH
    await suite.sol.airdrop(account.sol, 3000000000n); // 3 SOL
    const p = await open(driver, 'sepolia');
    const { page } = p;
    try {
      await shownRows(page);
      await holdBalances(page);
      for (const network of ['solana-devnet', 'sepolia', 'solana-devnet']) {
        await page.selectOption('#network', network);
      }
      await until(page, () => window.__held.length === 3);
      assert.deepEqual(await page.evaluate(() => window.__held.map((h) => h.network)), ['solana-devnet', 'sepolia', 'solana-devnet']);
      const newest = await driver.invoke('get_balances', { network: 'solana-devnet', account: 0 });

      // The newest first, then the older two, each taken in by the page in
      // turn: these must change nothing.
      await page.evaluate(() => window.__held[2].release());
      const shown = await shownRows(page);
      assert.deepEqual(shown.rows, rowsOf(newest));
      assert.equal(shown.balance, '3 SOL');
      for (const older of [1, 0]) {
        await page.evaluate((i) => window.__held[i].release(), older);
        const later = await shownRows(page);
        assert.deepEqual(later, shown, `after the reply for ${['solana-devnet', 'sepolia'][older]}`);
        assert.deepEqual(await page.evaluate(() => ui.wallet.assets), newest.assets);
        assert.equal(await page.evaluate(() => ui.wallet.assetsReq), 4);
      }
    } finally {
      await p.close();
    }
  });
}));
