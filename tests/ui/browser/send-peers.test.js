'use strict';
// Sending from the page against real nodes: the stand-in bridge forwards
// every command to the real service (driver), whose Sepolia is a Hardhat node
// with a deployed ERC-20 and whose Solana Devnet is the litesvm runtime
// (tests/peers). ETH, the token and SOL are reviewed, signed and sent from
// the page; the nodes themselves say what moved.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { launch, openPage, serve, assetRoot, missingAssets, snapshotThemes, until } = require('../support/page');
const { Driver, probe, ROOT } = require('../support/driver');

const root = assetRoot();
const missing = missingAssets(root);
const COMMANDS = [
  'get_networks', 'get_status', 'generate_phrase', 'create_wallet', 'unlock', 'get_balances', 'add_token',
  'prepare_send', 'confirm_send', 'cancel_send',
];
const PEERS = path.join(ROOT, 'tests', 'peers');
const PASSWORD = 'correct horse battery';
const SLOW = 180000;

const FRIEND = '0x52908400098527886E0F7030069857D2E4169EE7';
const BURN = 'Recipient is a BURN address. Funds sent there are lost forever.';
const TOKEN_CONTRACT = 'Recipient is the token contract itself. Tokens sent there are usually lost.';
const FIRST = 'First transfer to this address (account does not exist on-chain yet).';
const ETHER = 10n ** 18n;

let server;
let browser;
let lacking = '';
let evm;
let sol;
let wallet;

// Base units as the wallet writes them: no grouping, no trailing zeros.
function formatUnits(value, decimals) {
  const digits = BigInt(value).toString().padStart(decimals + 1, '0');
  const whole = digits.slice(0, digits.length - decimals);
  const frac = digits.slice(digits.length - decimals).replace(/0+$/, '');
  return frac ? `${whole}.${frac}` : whole;
}

// Bitcoin-alphabet base58 of a key.
function base58(bytes) {
  const ALPHABET = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';
  let n = BigInt('0x' + (Buffer.from(bytes).toString('hex') || '0'));
  let out = '';
  while (n > 0n) {
    out = ALPHABET[Number(n % 58n)] + out;
    n /= 58n;
  }
  for (const b of bytes) {
    if (b !== 0) break;
    out = '1' + out;
  }
  return out;
}

before(async () => {
  const probed = await probe(COMMANDS);
  if (probed.missing.length) lacking = `the service does not answer ${probed.missing.join(', ')} yet`;
  else if (!fs.existsSync(path.join(PEERS, 'start.js'))) lacking = 'no test peers (tests/peers)';
  else if (!fs.existsSync(path.join(PEERS, 'node_modules'))) lacking = `the test peers are not installed (${PEERS}/install)`;
  if (lacking) {
    console.log(`# ${lacking}`);
    return;
  }
  const { startEvmNode, startSolanaNode } = require(path.join(PEERS, 'start.js'));
  [evm, sol] = await Promise.all([startEvmNode(), startSolanaNode()]);
  server = await serve(root);
  browser = await launch();

  const driver = new Driver({ env: { BRISVANE_RPC_SEPOLIA: evm.url, BRISVANE_RPC_SOLANA_DEVNET: sol.url } });
  const phrase = await driver.invoke('generate_phrase', { words: 12 });
  const status = await driver.invoke('create_wallet', { phrase, password: PASSWORD, mount: driver.mount, recover: false });
  await driver.invoke('unlock', { password: PASSWORD });
  const [account] = status.accounts;
  await evm.setBalance(account.evm, ETHER);
  await evm.mint(account.evm, 5n * ETHER);
  await sol.airdrop(account.sol, 2_000_000_000n);
  await driver.invoke('add_token', { network: 'sepolia', address: evm.info.token });
  wallet = { driver, account };
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (wallet) {
    await wallet.driver.stop();
    wallet.driver.cleanup();
  }
  await evm?.stop();
  await sol?.stop();
});

function needs(t) {
  if (!lacking) return true;
  t.skip(`pending: ${lacking}`);
  return false;
}

// The page on the Send tab of the network, its balances loaded from the node.
async function openSend(network) {
  const p = await openPage(browser, server.origin, {
    driver: wallet.driver, ignore: missing, storage: { 'brisvane.network': network }, reducedMotion: 'reduce',
  });
  const { page } = p;
  await until(page, () => document.documentElement.dataset.lock === 'unlocked' && ui.assets.length > 0, undefined, 30000);
  await page.evaluate(() => {
    window.__sent = [];
    const through = shellBridge.invoke.bind(shellBridge);
    shellBridge.invoke = (command, args) => {
      window.__sent.push({ command, args, at: performance.now() });
      return through(command, args);
    };
  });
  await page.click('.tabs [data-tab="send"]');
  return p;
}

// The amount column of the balances table, by symbol.
function tableAmounts(page) {
  return page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#assets tr')]
    .filter((tr) => tr.cells.length === 3)
    .map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent])));
}

function sheetState(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const sign = $('confirm-btn');
    return {
      shown: !$('sheet').hidden,
      title: $('sheet-title').textContent,
      warnings: [...$('warnings').children].map((w) => [w.className, w.querySelector('.warning-title').textContent, w.querySelector('.warning-text').textContent]),
      rows: Object.fromEntries([...$('review').children].map((row) => [row.querySelector('dt').textContent, row.querySelector('dd').textContent])),
      ack: $('ack').hidden ? null : $('ack-text').textContent,
      sign: sign.hidden ? null : { label: sign.textContent, danger: sign.classList.contains('btn-danger'), disabled: sign.disabled },
      sent: $('sent').hidden ? null : $('sent').textContent,
      second: $('cancel-btn').textContent,
    };
  });
}

async function review(page, { asset = '', to, amount }) {
  await page.selectOption('#send-asset', asset);
  await page.fill('#send-to', to);
  await page.fill('#send-amount', amount);
  await page.click('#review-btn');
  await until(page, () => !document.getElementById('sheet').hidden, undefined, 30000);
  return sheetState(page);
}

// Confirms the open review; the hash shown, and the balances reloaded 4 s later.
async function confirm(page) {
  await page.click('#confirm-btn');
  await until(page, () => !document.getElementById('sent').hidden, undefined, 30000);
  const hash = (await page.textContent('#sent')).replace(/^Sent · /, '');
  await until(page, () => {
    const sent = window.__sent;
    const at = sent.findLastIndex((c) => c.command === 'confirm_send');
    return sent.slice(at + 1).some((c) => c.command === 'get_balances');
  }, undefined, 10000);
  const gap = await page.evaluate(() => {
    const sent = window.__sent;
    const at = sent.findLastIndex((c) => c.command === 'confirm_send');
    return sent.slice(at + 1).find((c) => c.command === 'get_balances').at - sent[at].at;
  });
  assert.ok(gap >= 4000 && gap < 6000, `balances reloaded ${gap} ms after the confirmation`);
  await until(page, () => !document.querySelector('#assets tr.is-loading'), undefined, 30000);
  return hash;
}

async function ethBalance(address) {
  return BigInt(await evm.call('eth_getBalance', [address, 'latest']));
}

async function tokenBalance(address) {
  const data = '0x70a08231' + address.slice(2).toLowerCase().padStart(64, '0');
  return BigInt(await evm.call('eth_call', [{ to: evm.info.token, data }, 'latest']));
}

test('ETH and the ERC-20 on the Hardhat node: reviewed, signed, sent, the balances reloaded', { timeout: SLOW }, async (t) => {
  if (!needs(t)) return;
  const { account } = wallet;
  const p = await openSend('sepolia');
  const { page } = p;
  try {
    const friendBefore = await ethBalance(FRIEND);
    let sheet = await review(page, { to: ` ${FRIEND} `, amount: '0.25' });
    assert.equal(sheet.title, '0.25 ETH');
    assert.deepEqual(sheet.warnings, []);
    const sepolia = (await wallet.driver.invoke('get_networks')).find((n) => n.id === 'sepolia');
    assert.equal(sheet.rows.Network, `${sepolia.name} · chain id 11155111`);
    assert.equal(sheet.rows.Asset, 'ETH (native)');
    assert.match(sheet.rows.Fee, /^up to \d+(\.\d+)? ETH$/);
    assert.deepEqual(sheet.sign, { label: 'Sign and send', danger: false, disabled: false });
    await snapshotThemes(page, 'peers-sheet-eth');
    const hash = await confirm(page);
    assert.match(hash, /^0x[0-9a-f]{64}$/);
    const receipt = await evm.call('eth_getTransactionReceipt', [hash]);
    assert.equal(receipt.status, '0x1');
    assert.equal(await ethBalance(FRIEND) - friendBefore, ETHER / 4n);
    const fee = BigInt(receipt.gasUsed) * BigInt(receipt.effectiveGasPrice);
    assert.equal(await ethBalance(account.evm), ETHER - ETHER / 4n - fee);
    sheet = await sheetState(page);
    assert.deepEqual([sheet.sign, sheet.ack, sheet.second, sheet.sent], [null, null, 'Done', `Sent · ${hash}`]);
    await snapshotThemes(page, 'peers-sheet-eth-done');
    let amounts = await tableAmounts(page);
    assert.equal(amounts.ETH, formatUnits(ETHER - ETHER / 4n - fee, 18));
    await page.click('#cancel-btn');

    // The token: its contract on the review, 1.5 of 5 moved.
    sheet = await review(page, { asset: evm.info.token.toLowerCase(), to: FRIEND, amount: '1.5' });
    assert.equal(sheet.title, '1.5 TST');
    assert.match(sheet.rows.Asset, /^TST · 0x[0-9a-fA-F]{40}$/);
    assert.equal(sheet.rows.Asset.slice(6).toLowerCase(), evm.info.token.toLowerCase());
    const tokenHash = await confirm(page);
    assert.equal((await evm.call('eth_getTransactionReceipt', [tokenHash])).status, '0x1');
    assert.equal(await tokenBalance(FRIEND), 3n * ETHER / 2n);
    assert.equal(await tokenBalance(account.evm), 7n * ETHER / 2n);
    amounts = await tableAmounts(page);
    assert.equal(amounts.TST, '3.5');
    await page.click('#cancel-btn');
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test('warnings from the service: a burn address disarmed until acknowledged, the token contract itself', { timeout: SLOW }, async (t) => {
  if (!needs(t)) return;
  const p = await openSend('sepolia');
  const { page } = p;
  try {
    let sheet = await review(page, { to: '0x000000000000000000000000000000000000DEAD', amount: '0.01' });
    assert.deepEqual(sheet.warnings, [['warning is-hard', 'This is a burn address.', 'Funds sent here are destroyed. Nobody can recover them, including you.']]);
    assert.equal(sheet.ack, 'I understand 0.01 ETH will be destroyed');
    assert.deepEqual(sheet.sign, { label: 'Burn 0.01 ETH', danger: true, disabled: true });
    assert.equal(sheet.rows.To, '0x 0000 0000 0000 0000 0000\n0000 0000 0000 0000 dEaD');
    await snapshotThemes(page, 'peers-sheet-burn');
    await page.click('#ack-box');
    assert.deepEqual((await sheetState(page)).sign, { label: 'Burn 0.01 ETH', danger: true, disabled: false });
    await page.click('#cancel-btn');

    sheet = await review(page, { asset: evm.info.token.toLowerCase(), to: evm.info.token, amount: '1' });
    assert.deepEqual(sheet.warnings, [['warning is-hard', 'Check the recipient.', TOKEN_CONTRACT]]);
    assert.equal(sheet.ack, 'I checked the recipient and want to continue');
    assert.deepEqual(sheet.sign, { label: 'Sign and send', danger: true, disabled: true });
    await snapshotThemes(page, 'peers-sheet-token-contract');
    await page.click('#cancel-btn');

    // More than the balance: refused by the page, before the service is asked.
    await page.selectOption('#send-asset', '');
    await page.fill('#send-to', FRIEND);
    await page.fill('#send-amount', '100');
    const form = await page.evaluate(() => ({
      hint: document.getElementById('amount-hint').textContent,
      label: document.getElementById('sum-left-label').textContent,
      left: document.getElementById('sum-left').textContent,
      review: !document.getElementById('review-btn').disabled,
      available: ui.assets[0].amount,
    }));
    assert.equal(form.hint, `100 is more than the ${form.available} ETH available`);
    assert.equal(form.label, 'Short by');
    assert.equal(form.review, false);
    assert.equal(form.left, (() => {
      const [w, f = ''] = form.available.split('.');
      const units = 100n * ETHER - BigInt(w + f.padEnd(18, '0'));
      return formatUnits(units, 18);
    })());
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test('a review made stale by a second preparation is refused', { timeout: SLOW }, async (t) => {
  if (!needs(t)) return;
  const p = await openSend('sepolia');
  const { page } = p;
  try {
    const before = await ethBalance(FRIEND);
    await review(page, { to: FRIEND, amount: '0.01' });
    await wallet.driver.invoke('prepare_send', { network: 'sepolia', account: 0, to: FRIEND, amount: '0.02', token: null });
    await page.click('#confirm-btn');
    await until(page, () => document.getElementById('toast').textContent === 'This review is out of date. Prepare the transaction again.', undefined, 30000);
    const sheet = await sheetState(page);
    assert.deepEqual([sheet.shown, sheet.sent, sheet.sign.disabled], [true, null, false]);
    assert.equal(await ethBalance(FRIEND), before);
    await page.click('#cancel-btn');
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test('SOL on the Solana runtime: reviewed with the first-transfer note, sent, the balance reloaded', { timeout: SLOW }, async (t) => {
  if (!needs(t)) return;
  const { account } = wallet;
  const p = await openSend('solana-devnet');
  const { page } = p;
  try {
    const options = await page.evaluate(() => [...document.getElementById('send-asset').options].map((o) => o.value));
    assert.deepEqual(options, ['']);
    const lamports = BigInt((await sol.call('getBalance', [account.sol])).value);
    // A fresh key: no account on chain yet.
    const to = base58(Buffer.from(crypto.generateKeyPairSync('ed25519').publicKey.export({ format: 'jwk' }).x, 'base64url'));
    let sheet = await review(page, { to, amount: '0.5' });
    assert.equal(sheet.title, '0.5 SOL');
    assert.deepEqual(sheet.warnings, [['warning', 'Heads up.', FIRST]]);
    assert.equal(sheet.rows.Asset, 'SOL (native)');
    assert.ok(!sheet.rows.Network.includes('chain id'));
    await snapshotThemes(page, 'peers-sheet-sol');
    const signature = await confirm(page);
    assert.match(signature, /^[1-9A-HJ-NP-Za-km-z]{80,90}$/);
    const fee = BigInt(sol.info.lamports_per_signature);
    const after = lamports - 500_000_000n - fee;
    assert.equal(BigInt((await sol.call('getBalance', [account.sol])).value), after);
    assert.equal((await tableAmounts(page)).SOL, formatUnits(after, 9));
    sheet = await sheetState(page);
    assert.equal(sheet.sent, `Sent · ${signature}`);
    await page.click('#cancel-btn');
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test('the stick pulled during a review closes the sheet; the service has dropped the review', { timeout: SLOW }, async (t) => {
  if (!needs(t)) return;
  const { driver } = wallet;
  const p = await openSend('sepolia');
  const { page } = p;
  const away = driver.mount + '-away';
  try {
    await review(page, { to: FRIEND, amount: '0.01' });
    fs.renameSync(driver.mount, away);
    await until(page, () => document.documentElement.dataset.lock === 'locked', undefined, 15000);
    const state = await page.evaluate(() => ({
      shown: !document.getElementById('sheet').hidden,
      pendingId: ui.pendingId,
      cancelled: window.__calls.includes('cancel_send'),
      toast: document.getElementById('toast').textContent,
    }));
    assert.deepEqual(state, { shown: false, pendingId: null, cancelled: false, toast: 'Stick removed. Signing locked.' });
    assert.equal((await driver.request('confirm_send', { id: 1 })).err, 'Nothing to confirm');
    assert.deepEqual(p.problems, []);
  } finally {
    if (fs.existsSync(away)) fs.renameSync(away, driver.mount);
    await p.close();
  }
});
