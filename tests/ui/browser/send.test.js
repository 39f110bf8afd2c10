'use strict';
// The send form and the review sheet in Chromium against the real service:
// the stand-in bridge forwards every command to the window-less driver and
// every "wallet-state" event back. The driver's Sepolia is a Hardhat node
// with a deployed ERC-20 and its Solana Devnet the litesvm runtime
// (tests/peers); ETH, the token and SOL are reviewed, signed and sent from
// the page, and the nodes themselves say what moved.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { assetText, eventHandled, snapshotThemes, toastMark, toastSeen, toastsSince, until } = require('../support/page');
const { Driver } = require('../support/driver');
const { browserHarness, namingMissing, createWallet, closeDriver, PASSWORD } = require('../support/harness');

const SLOW = 180000;

// The service's warning texts, word for word.
const SELF = 'You are sending to yourself.';
const TOKEN_CONTRACT = 'Recipient is the token contract itself. Tokens sent there are usually lost.';
const FIRST = 'First transfer to this address (account does not exist on-chain yet).';
const BURN_BOX = ['warning is-hard', 'This is a burn address.', 'Funds sent here are destroyed. Nobody can recover them, including you.'];

const FRIEND = '0x52908400098527886E0F7030069857D2E4169EE7';
const DEAD = '0x000000000000000000000000000000000000dEaD';
// A listed token without a contract behind it: its balance query fails.
const GONE = '0x1111111111111111111111111111111111111111';
const ETHER = 10n ** 18n;

const suite = browserHarness({ nodes: ['evm', 'sol'] });
let token; // the ERC-20 on the Hardhat node, as listed: "0x" and lower-case hex
let shared; // one unlocked wallet for the tests that neither lock nor pull the stick

suite.atStart(() => {
  token = suite.evm.info.token.toLowerCase();
});

suite.atEnd(async () => {
  if (shared) await closeDriver(shared.driver);
});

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

// A key nobody has used: no account on chain.
function freshSolanaAddress() {
  return base58(Buffer.from(crypto.generateKeyPairSync('ed25519').publicKey.export({ format: 'jwk' }).x, 'base64url'));
}

// The custom tokens of the wallet's settings file, as add_token writes them.
function listTokens(driver, entries) {
  const tokens = entries.map(([address, symbol, decimals]) => ({ network: 'sepolia', address, symbol, decimals }));
  fs.writeFileSync(path.join(driver.home, 'settings.json'), JSON.stringify({ tokens }, null, 2));
}

// A wallet on the test nodes, unlocked, with 1 ETH, 12.5 of the token, 2 SOL
// and the token and a contract-less one listed on Sepolia.
async function newWallet() {
  const driver = new Driver({ env: { BRISVANE_RPC_SEPOLIA: suite.evm.url, BRISVANE_RPC_SOLANA_DEVNET: suite.sol.url } });
  const status = await createWallet(driver);
  await driver.invoke('unlock', { password: PASSWORD });
  const [account] = status.accounts;
  await suite.evm.setBalance(account.evm, ETHER);
  await suite.evm.mint(account.evm, 25n * ETHER / 2n);
  await suite.sol.airdrop(account.sol, 2_000_000_000n);
  listTokens(driver, [[token, 'TST', 18], [GONE, 'GONE', 6]]);
  return { driver, account };
}

async function sharedWallet() {
  if (!shared) shared = await newWallet();
  return shared;
}

async function ethBalance(address) {
  return BigInt(await suite.evm.call('eth_getBalance', [address, 'latest']));
}

async function tokenBalance(address) {
  const data = '0x70a08231' + address.slice(2).toLowerCase().padStart(64, '0');
  return BigInt(await suite.evm.call('eth_call', [{ to: token, data }, 'latest']));
}

async function solBalance(address) {
  return BigInt((await suite.sol.call('getBalance', [address])).value);
}

// Opens the page on the Send tab of the network, unlocked, its balances
// loaded from the node. Every command the page sends is noted with its time.
async function openSend(driver, { network = 'sepolia', ...options } = {}) {
  const p = await suite.open(driver, { storage: { 'brisvane.network': network }, reducedMotion: 'reduce', ...options });
  const { page } = p;
  await until(page, () => document.documentElement.dataset.lock === 'unlocked' && ui.wallet.assets.length > 0);
  await page.evaluate(() => {
    window.__sent = [];
    const through = shellBridge.invoke.bind(shellBridge);
    shellBridge.invoke = (command, args) => {
      window.__sent.push({ command, args, at: performance.now() });
      return through(command, args);
    };
  });
  await page.click('.tabs [data-tab="send"]');
  await page.evaluate(() => document.getElementById('toast').classList.remove('is-on'));
  return p;
}

// Loads the balances again, as the page does after a token is added.
async function reload(page) {
  const n = await page.evaluate(() => window.__replies.filter((r) => r.command === 'get_balances').length);
  await page.evaluate(() => loadAssets());
  await until(page, (k) => window.__replies.filter((r) => r.command === 'get_balances').length > k, n);
}

function formState(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      options: [...$('send-asset').options].map((o) => [o.value, o.textContent]),
      value: $('send-asset').value,
      unit: $('amount-unit').textContent,
      hint: $('amount-hint').textContent,
      hintErr: $('amount-hint').classList.contains('is-err-text'),
      invalid: $('send-amount').getAttribute('aria-invalid'),
      sending: $('sum-amount').textContent,
      leftLabel: $('sum-left-label').textContent,
      left: $('sum-left').textContent,
      leftErr: $('sum-left').classList.contains('is-err-text'),
      fee: $('sum-fee-unit').textContent,
      review: !$('review-btn').disabled,
    };
  });
}

function sheetState(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const sign = $('confirm-btn');
    return {
      shown: !$('sheet').hidden,
      title: $('sheet-title').textContent,
      warningsShown: !$('warnings').hidden,
      warnings: [...$('warnings').children].map((w) => [
        w.className, w.querySelector('.warning-title').textContent, w.querySelector('.warning-text').textContent,
      ]),
      rows: Object.fromEntries([...$('review').children].map((row) => [row.querySelector('dt').textContent, row.querySelector('dd').textContent])),
      ack: !$('ack').hidden,
      ticked: $('ack-box').checked,
      ackText: $('ack-text').textContent,
      sign: sign.hidden ? null : {
        label: sign.textContent, danger: sign.classList.contains('btn-danger'), disabled: sign.disabled,
      },
      stickName: $('sheet-stick-name').textContent,
      stick: $('sheet-stick').textContent,
      second: $('cancel-btn').textContent,
      sent: $('sent').hidden ? null : $('sent').textContent,
      focus: document.activeElement && document.activeElement.id,
      pendingId: ui.send.pendingId,
    };
  });
}

function count(page, command) {
  return page.evaluate((c) => window.__calls.filter((x) => x === c).length, command);
}

async function fill(page, { asset, to, amount }) {
  if (asset !== undefined) await page.selectOption('#send-asset', asset);
  if (to !== undefined) await page.fill('#send-to', to);
  if (amount !== undefined) await page.fill('#send-amount', amount);
}

// Fills the form, presses Review and waits for the sheet.
async function review(page, fields) {
  await fill(page, fields);
  await page.click('#review-btn');
  await until(page, () => !document.getElementById('sheet').hidden);
  return sheetState(page);
}

// Whether the service still holds a pending send for this id; a check that consumes it.
async function servicePending(driver, id) {
  const reply = await driver.request('confirm_send', { id: id + 1 });
  return reply.err === 'This review is out of date. Prepare the transaction again.';
}

// Confirms the open review; gives the hash shown, once the balances have
// been loaded again four seconds after the service's answer.
async function confirm(page) {
  // A timer of four seconds started as the hash shows: the page's own reload
  // comes no later than it, however late a loaded machine runs both.
  await page.evaluate(() => {
    window.__fourAfterShown = null;
    const sent = document.getElementById('sent');
    const watch = new MutationObserver(() => {
      if (sent.hidden) return;
      watch.disconnect();
      setTimeout(() => { window.__fourAfterShown = performance.now(); }, 4000);
    });
    watch.observe(sent, { attributes: true, attributeFilter: ['hidden'] });
  });
  await page.click('#confirm-btn');
  await until(page, () => !document.getElementById('sent').hidden);
  const hash = (await page.textContent('#sent')).replace(/^Sent · /, '');
  await until(page, () => window.__fourAfterShown !== null);
  const timing = await page.evaluate(() => {
    const sent = window.__sent;
    const at = sent.findLastIndex((c) => c.command === 'confirm_send');
    return { confirmAt: sent[at].at, loads: sent.slice(at + 1).filter((c) => c.command === 'get_balances'), fourAfterShown: window.__fourAfterShown };
  });
  assert.equal(timing.loads.length, 1, 'the balances are loaded again once, by four seconds after the hash showed');
  const gap = timing.loads[0].at - timing.confirmAt;
  assert.ok(gap >= 4000, `balances reloaded ${gap} ms after the confirmation was sent`);
  assert.ok(timing.loads[0].at <= timing.fourAfterShown,
    `balances reloaded ${timing.loads[0].at - timing.fourAfterShown} ms after a four-second timer started as the hash showed`);
  await until(page, () => !document.querySelector('#assets tr.is-loading'));
  return hash;
}

// The amount column of the balances table, by symbol.
function tableAmounts(page) {
  return page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#assets tr')]
    .filter((tr) => tr.cells.length === 3)
    .map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent])));
}


test('the send form, the summary and the sheet: every element, text and start state', async () => {
  const p = await suite.open(null);
  try {
    const doc = await p.page.evaluate((html) => {
      const d = new DOMParser().parseFromString(html, 'text/html');
      const $ = (id) => d.getElementById(id);
      const text = (node) => (node ? node.textContent.replace(/\s+/g, ' ').trim() : null);
      const attrs = (node, ...names) => Object.fromEntries(names.map((n) => [n, node ? node.getAttribute(n) : null]));
      const labelOf = (id) => text(d.querySelector(`label[for="${id}"]`));
      return {
        view: [...d.querySelector('[data-view="send"]').children].map((n) => n.id),
        locked: { glyph: Boolean($('send-locked').querySelector('.stick-glyph')), title: text($('send-locked-title')), text: text($('send-locked-text')) },
        form: { hidden: $('send-form').hidden, novalidate: $('send-form').noValidate },
        asset: { label: labelOf('send-asset'), tag: $('send-asset').tagName },
        to: { label: labelOf('send-to'), cls: $('send-to').className, ...attrs($('send-to'), 'placeholder', 'autocomplete', 'spellcheck') },
        amount: {
          label: labelOf('send-amount'), cls: $('send-amount').className,
          ...attrs($('send-amount'), 'placeholder', 'autocomplete', 'inputmode'),
          box: [...$('send-amount').parentElement.children].map((n) => n.id),
        },
        max: { text: text($('amount-max')), type: $('amount-max').type },
        hint: text($('amount-hint')),
        review: { text: text($('review-btn')), type: $('review-btn').type },
        summary: {
          hidden: $('send-summary').hidden, label: $('send-summary').getAttribute('aria-label'),
          text: text($('send-summary')),
          lines: [...$('send-summary').querySelectorAll('dt')].map(text),
          leftLabel: text($('sum-left-label')),
          ids: [...$('send-summary').querySelectorAll('[id]')].map((n) => n.id),
        },
        sheet: {
          hidden: $('sheet').hidden,
          ...attrs($('sheet'), 'role', 'aria-modal', 'aria-labelledby'),
          label: text($('sheet').querySelector('.label')),
          ids: [...$('sheet').querySelectorAll('[id]')].map((n) => n.id),
          warnings: $('warnings').getAttribute('role'),
          ack: { hidden: $('ack').hidden, box: $('ack-box').type },
          confirm: text($('confirm-btn')),
          cancel: text($('cancel-btn')),
          sent: { hidden: $('sent').hidden, cls: $('sent').className },
        },
      };
    }, assetText(suite.root, 'index.html'));
    assert.deepEqual(doc, {
      view: ['send-locked', 'send-form', 'send-summary'],
      locked: { glyph: true, title: 'Signing is locked.', text: 'Plug in your stick, then enter your password at the top to send.' },
      form: { hidden: true, novalidate: true },
      asset: { label: 'Asset', tag: 'SELECT' },
      to: { label: 'To', cls: 'data', placeholder: 'Recipient address', autocomplete: 'off', spellcheck: 'false' },
      amount: {
        label: 'Amount', cls: 'data', placeholder: '0.0', autocomplete: 'off', inputmode: 'decimal',
        box: ['send-amount', 'amount-unit', 'amount-max'],
      },
      max: { text: 'Max', type: 'button' },
      hint: '',
      review: { text: 'Review', type: 'submit' },
      summary: {
        hidden: true, label: 'Summary',
        text: 'After this send Sending Left in wallet Network feeShown on the review, paid in Nothing is signed until you confirm the review with your stick plugged in.',
        lines: ['Sending', 'Left in wallet', 'Network fee'],
        leftLabel: 'Left in wallet',
        ids: ['sum-amount', 'sum-left-label', 'sum-left', 'sum-fee-unit'],
      },
      sheet: {
        hidden: true, role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'sheet-title',
        label: 'Review before signing',
        ids: ['sheet-title', 'warnings', 'review', 'ack', 'ack-box', 'ack-text', 'sheet-stick-name', 'sheet-stick', 'confirm-btn', 'cancel-btn', 'sent'],
        warnings: 'alert',
        ack: { hidden: true, box: 'checkbox' },
        confirm: 'Sign and send',
        cancel: 'Cancel',
        sent: { hidden: true, cls: 'sent data' },
      },
    });
  } finally {
    await p.close();
  }
});


test('the form follows the lock; without a balance reply there is nothing to send', { timeout: SLOW }, namingMissing(async () => {
  // Nodes that answer nothing: the balances never load.
  const driver = new Driver();
  try {
    await createWallet(driver);
    const p = await suite.open(driver, { storage: { 'brisvane.network': 'sepolia' }, reducedMotion: 'reduce' });
    const { page } = p;
    try {
      await until(page, () => !document.getElementById('wallet').hidden && ui.status && ui.status.usb_present);
      await page.click('.tabs [data-tab="send"]');
      const shown = () => page.evaluate(() => ['send-locked', 'send-form', 'send-summary'].map((id) => !document.getElementById(id).hidden));
      assert.deepEqual(await shown(), [true, false, false]);
      assert.equal(await page.textContent('#send-locked-text'), 'Enter your password above to unlock signing.');
      await page.evaluate(() => document.getElementById('toast').classList.remove('is-on'));
      await snapshotThemes(page, 'send-locked');

      await page.fill('#unlock-pw', PASSWORD);
      await page.press('#unlock-pw', 'Enter');
      await until(page, () => document.documentElement.dataset.lock === 'unlocked', undefined, SLOW);
      assert.deepEqual(await shown(), [false, true, true]);
      await until(page, () => document.querySelector('#assets tr.is-failed') !== null);
      // No asset to send: no unit, no hint, Max does nothing, Review stays off.
      await page.fill('#send-to', FRIEND);
      await page.fill('#send-amount', '0.1');
      await page.evaluate(() => document.getElementById('toast').classList.remove('is-on'));
      const quiet = await toastMark(page);
      await page.click('#amount-max');
      const form = await formState(page);
      assert.deepEqual([form.options, form.unit, form.hint, form.review, form.sending, await page.inputValue('#send-amount')],
        [[], '', '', false, '', '0.1']);
      assert.deepEqual(await toastsSince(page, quiet), []);

      await page.evaluate(() => document.getElementById('lock-btn').click());
      await until(page, () => document.documentElement.dataset.lock === 'locked');
      assert.deepEqual(await shown(), [true, false, false]);
      assert.deepEqual(p.problems, []);
    } finally {
      await p.close();
    }
  } finally {
    await closeDriver(driver);
  }
}));

test('the asset list, the live amount check, Max and the summary, from the nodes\' balances', { timeout: SLOW }, namingMissing(async () => {
  const { driver, account } = await sharedWallet();
  await suite.evm.setBalance(account.evm, 3n * ETHER / 10n);
  const p = await openSend(driver);
  const { page } = p;
  try {
    // Only good rows, in the reply's order: the contract-less token is left out.
    assert.deepEqual(await page.evaluate(() => ui.wallet.assets.map((a) => [a.symbol, Boolean(a.error)])),
      [['ETH', false], ['TST', false], ['GONE', true]]);
    let form = await formState(page);
    assert.deepEqual(form, {
      options: [['', 'ETH · 0.3 available'], [token, 'TST · 12.5 available']],
      value: '', unit: 'ETH', hint: '0.3 ETH available', hintErr: false, invalid: 'false',
      sending: '0 ETH', leftLabel: 'Left in wallet', left: '0.3', leftErr: false, fee: 'ETH', review: false,
    });
    await snapshotThemes(page, 'send-form-empty');

    // Each input is judged at once.
    const base = { ...form };
    const steps = [
      // to, amount, what differs from the empty form
      [FRIEND, '', {}],
      [FRIEND, '0.1', { sending: '0.1 ETH', left: '0.2', review: true }],
      ['   ', '0.1', { sending: '0.1 ETH', left: '0.2' }],
      [FRIEND, '1.2.3', { hint: 'Enter a number, like 0.25', hintErr: true, invalid: 'true' }],
      [FRIEND, '1e3', { hint: 'Enter a number, like 0.25', hintErr: true, invalid: 'true' }],
      [FRIEND, '-1', { hint: 'Enter a number, like 0.25', hintErr: true, invalid: 'true' }],
      [FRIEND, '.', { hint: 'Enter a number, like 0.25', hintErr: true, invalid: 'true' }],
      [FRIEND, '.5', {
        hint: '.5 is more than the 0.3 ETH available', hintErr: true, invalid: 'true',
        sending: '.5 ETH', leftLabel: 'Short by', left: '0.2', leftErr: true,
      }],
      [FRIEND, '0.3', { sending: '0.3 ETH', left: '0', review: true }],
      [FRIEND, '12.', {
        hint: '12. is more than the 0.3 ETH available', hintErr: true, invalid: 'true',
        sending: '12 ETH', leftLabel: 'Short by', left: '11.7', leftErr: true,
      }],
    ];
    for (const [to, amount, want] of steps) {
      await fill(page, { to, amount });
      assert.deepEqual(await formState(page), { ...base, ...want }, `${JSON.stringify(to)} ${amount}`);
    }
    await snapshotThemes(page, 'send-form-short');

    // The token: its unit and balance; Max fills the whole balance without the fee toast.
    await page.selectOption('#send-asset', token);
    form = await formState(page);
    assert.deepEqual([form.unit, form.hint, form.invalid, form.sending, form.leftLabel, form.left, form.fee, form.review],
      ['TST', '12.5 TST available', 'false', '12 TST', 'Left in wallet', '0.5', 'ETH', true]);
    let mark = await toastMark(page);
    await page.click('#amount-max');
    form = await formState(page);
    assert.deepEqual([await page.inputValue('#send-amount'), form.sending, form.left, form.review], ['12.5', '12.5 TST', '0', true]);
    assert.deepEqual(await toastsSince(page, mark), []);

    // A reload keeps the choice while it is still listed...
    await suite.evm.mint(account.evm, 15n * ETHER / 2n);
    await reload(page);
    form = await formState(page);
    assert.deepEqual([form.value, form.hint, form.left], [token, '20 TST available', '7.5']);
    // ...else the first option is chosen.
    listTokens(driver, [[GONE, 'GONE', 6]]);
    await reload(page);
    form = await formState(page);
    assert.deepEqual([form.options.length, form.value, form.unit, form.hint, form.invalid, form.review],
      [1, '', 'ETH', '12.5 is more than the 0.3 ETH available', 'true', false]);
    listTokens(driver, [[token, 'TST', 18], [GONE, 'GONE', 6]]);

    // Max on the native coin: the fee comes out of it too.
    mark = await toastMark(page);
    await page.click('#amount-max');
    assert.deepEqual(await toastSeen(page, 'The network fee is paid from this amount too. Leave a little behind.', mark), { err: false });
    form = await formState(page);
    assert.deepEqual([await page.inputValue('#send-amount'), form.left, form.review], ['0.3', '0', true]);
    await snapshotThemes(page, 'send-form-max');

    // On Solana only the native coin is offered, even beside a token holding.
    const { mint } = await suite.sol.call('test_createMint', [{ decimals: 6 }]);
    await suite.sol.call('test_mintTo', [{ mint, amount: 5, owner: account.sol }]);
    const loads = await page.evaluate(() => window.__replies.filter((r) => r.command === 'get_balances').length);
    await page.selectOption('#network', 'solana-devnet');
    await until(page, (n) => window.__replies.filter((r) => r.command === 'get_balances').length > n, loads);
    const symbols = await page.evaluate(() => ui.wallet.assets.map((a) => a.address));
    assert.deepEqual(symbols, [null, mint]);
    form = await formState(page);
    assert.deepEqual([form.options, form.unit, form.fee], [[['', 'SOL · 2 available']], 'SOL', 'SOL']);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
}));

test('the review sheet: the service\'s warnings, the rows, the acknowledgement arming the sign button, every way out', { timeout: SLOW }, namingMissing(async () => {
  const { driver, account } = await sharedWallet();
  await suite.evm.setBalance(account.evm, ETHER);
  const from = account.evm;
  const networks = await driver.invoke('get_networks');
  const sepolia = networks.find((n) => n.id === 'sepolia');
  const p = await openSend(driver);
  const { page } = p;
  try {
    // A burn address, typed in capitals with spaces around: the page's own words,
    // the burn acknowledgement, the disarmed danger button.
    let sheet = await review(page, { to: '  0x000000000000000000000000000000000000DEAD  ', amount: ' 0.25 ' });
    assert.deepEqual(await page.evaluate(() => window.__sent.find((c) => c.command === 'prepare_send').args), {
      network: 'sepolia', account: 0, to: '0x000000000000000000000000000000000000DEAD', amount: '0.25', token: null,
    });
    assert.deepEqual(sheet, {
      shown: true,
      title: '0.25 ETH',
      warningsShown: true,
      warnings: [BURN_BOX],
      rows: {
        From: `Account 1\n0x ${from.slice(2, 22).match(/.{4}/g).join(' ')}\n${from.slice(22).match(/.{4}/g).join(' ')}`,
        To: '0x 0000 0000 0000 0000 0000\n0000 0000 0000 0000 dEaD',
        Network: `${sepolia.name} · chain id 11155111`,
        Asset: 'ETH (native)',
        Fee: sheet.rows.Fee,
      },
      ack: true, ticked: false, ackText: 'I understand 0.25 ETH will be destroyed',
      sign: { label: 'Burn 0.25 ETH', danger: true, disabled: true },
      stickName: `Signs with ${driver.mount.split('/').filter(Boolean).at(-1)}`,
      stick: 'Connected. Keep it plugged in until the transaction is sent.',
      second: 'Cancel', sent: null, focus: 'ack-box', pendingId: sheet.pendingId,
    });
    assert.match(sheet.rows.Fee, /^up to 0\.\d+ ETH$/);
    assert.ok(Number.isSafeInteger(sheet.pendingId) && sheet.pendingId >= 0, String(sheet.pendingId));
    // The sheet's look: danger box and title, the dim backdrop, From and To on their rows.
    const look = await page.evaluate(() => {
      const cs = (sel) => getComputedStyle(document.querySelector(sel));
      const dd = [...document.querySelectorAll('#review dd')];
      return {
        backdrop: cs('#sheet').backgroundColor,
        box: cs('.warning.is-hard').borderTopColor,
        title: cs('.warning.is-hard .warning-title').color,
        keep: dd.map((d) => getComputedStyle(d).whiteSpace),
        wrap: dd.map((d) => getComputedStyle(d).overflowWrap),
        panelWidth: document.querySelector('.sheet-panel').getBoundingClientRect().width,
        inert: document.getElementById('wallet').inert,
      };
    });
    assert.deepEqual(look, {
      backdrop: 'rgba(0, 0, 0, 0.45)', box: 'rgb(179, 38, 30)', title: 'rgb(179, 38, 30)',
      keep: ['pre-line', 'pre-line', 'normal', 'normal', 'normal'],
      wrap: ['normal', 'normal', 'anywhere', 'anywhere', 'anywhere'],
      panelWidth: 620, inert: true,
    });
    await snapshotThemes(page, 'sheet-burn-disarmed');

    // Ticking arms, unticking disarms.
    await page.click('#ack-box');
    assert.deepEqual((await sheetState(page)).sign, { label: 'Burn 0.25 ETH', danger: true, disabled: false });
    await snapshotThemes(page, 'sheet-burn-armed');
    await page.click('#ack-box');
    assert.deepEqual((await sheetState(page)).sign, { label: 'Burn 0.25 ETH', danger: true, disabled: true });

    // A click inside the panel keeps it; Cancel sends "cancel_send", and the service drops the review.
    await page.click('#review');
    assert.equal((await sheetState(page)).shown, true);
    await page.click('#cancel-btn');
    sheet = await sheetState(page);
    assert.deepEqual([sheet.shown, sheet.pendingId, sheet.focus], [false, null, 'review-btn']);
    await until(page, () => window.__replies.some((r) => r.command === 'cancel_send'));
    assert.equal(await count(page, 'cancel_send'), 1);
    assert.equal(await servicePending(driver, 0), false);

    // The token sent to its own contract: "Check the recipient." in the service's words, "Sign and send" in danger.
    sheet = await review(page, { asset: token, to: suite.evm.info.token, amount: '1.5' });
    assert.deepEqual(await page.evaluate(() => window.__sent.filter((c) => c.command === 'prepare_send').at(-1).args),
      { network: 'sepolia', account: 0, to: suite.evm.info.token, amount: '1.5', token });
    assert.deepEqual([sheet.title, sheet.warnings, sheet.rows.To.replace(/[ \n]/g, '').toLowerCase(), sheet.ack, sheet.ackText, sheet.sign, sheet.focus], [
      '1.5 TST',
      [['warning is-hard', 'Check the recipient.', TOKEN_CONTRACT]],
      token,
      true, 'I checked the recipient and want to continue',
      { label: 'Sign and send', danger: true, disabled: true },
      'ack-box',
    ]);
    assert.equal(sheet.rows.Asset.toLowerCase(), `tst · ${token}`);
    assert.match(sheet.rows.Asset, /^TST · 0x(?=.*[A-F])(?=.*[a-f])[0-9A-Fa-f]{40}$/);
    await snapshotThemes(page, 'sheet-token-contract');
    // The backdrop cancels.
    await page.mouse.click(8, 8);
    assert.equal((await sheetState(page)).shown, false);
    await until(page, () => window.__replies.filter((r) => r.command === 'cancel_send').length === 2);
    assert.equal(await servicePending(driver, 0), false);

    // To yourself: a soft warning leaves the button armed; the focus on Cancel; Escape cancels.
    sheet = await review(page, { asset: '', to: from, amount: '0.25' });
    assert.deepEqual([sheet.warnings, sheet.ack, sheet.sign, sheet.focus], [
      [['warning', 'Heads up.', SELF]], false, { label: 'Sign and send', danger: false, disabled: false }, 'cancel-btn',
    ]);
    await snapshotThemes(page, 'sheet-soft');
    await page.keyboard.press('Escape');
    assert.equal((await sheetState(page)).shown, false);
    await until(page, () => window.__replies.filter((r) => r.command === 'cancel_send').length === 3);
    // Escape with the sheet closed does nothing.
    await eventHandled(page, 'keydown', () => page.keyboard.press('Escape'));
    assert.equal(await count(page, 'cancel_send'), 3);

    // No warnings: no list, the normal button.
    sheet = await review(page, { to: FRIEND, amount: '0.25' });
    assert.deepEqual([sheet.warningsShown, sheet.warnings, sheet.ack, sheet.sign],
      [false, [], false, { label: 'Sign and send', danger: false, disabled: false }]);
    await snapshotThemes(page, 'sheet-plain');
    await page.click('#cancel-btn');
    assert.equal(await page.evaluate(() => document.getElementById('wallet').inert), false);

    // The whole balance passes the page but not the service (the fee): its words in an error toast.
    await fill(page, { to: FRIEND, amount: '1' });
    const mark = await toastMark(page);
    await page.click('#review-btn');
    await until(page, (from) => window.__toasts.slice(from).some((t) => t.err), mark);
    const [refusal] = (await toastsSince(page, mark)).filter(([, err]) => err).map(([text]) => ({ text }));
    assert.match(refusal.text, /^insufficient ETH for amount \+ fee: have 1, need up to 1\.\d+$/);
    assert.equal(refusal.text, await page.evaluate(() => window.__replies.filter((r) => r.command === 'prepare_send').at(-1).err));
    assert.deepEqual([await page.inputValue('#send-to'), await page.inputValue('#send-amount')], [FRIEND, '1']);
    assert.equal((await sheetState(page)).shown, false);
    assert.equal((await formState(page)).review, true);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
}));

test('ETH and the ERC-20 on the Hardhat node: reviewed, signed, sent, the balances reloaded; a stale review refused', { timeout: SLOW }, namingMissing(async () => {
  const { driver, account } = await sharedWallet();
  await suite.evm.setBalance(account.evm, ETHER);
  const p = await openSend(driver);
  const { page } = p;
  try {
    // A review made stale by a second preparation: refused in the service's words, the sheet as it was.
    const friendBefore = await ethBalance(FRIEND);
    await review(page, { to: FRIEND, amount: '0.25' });
    const before = await sheetState(page);
    await driver.invoke('prepare_send', { network: 'sepolia', account: 0, to: FRIEND, amount: '0.5', token: null });
    let mark = await toastMark(page);
    await page.click('#confirm-btn');
    assert.deepEqual(await toastSeen(page, 'This review is out of date. Prepare the transaction again.', mark), { err: true });
    let sheet = await sheetState(page);
    assert.deepEqual({ ...sheet, focus: null }, { ...before, focus: null });
    // The service consumed it: a second press is refused too; the way on is to prepare again.
    mark = await toastMark(page);
    await page.click('#confirm-btn');
    assert.deepEqual(await toastSeen(page, 'Nothing to confirm', mark), { err: true });
    await snapshotThemes(page, 'sheet-confirm-refused');
    await page.click('#cancel-btn');
    assert.equal(await ethBalance(FRIEND), friendBefore);

    // Sent.
    sheet = await review(page, { to: ` ${FRIEND} `, amount: '0.25' });
    const id = sheet.pendingId;
    await snapshotThemes(page, 'sheet-eth');
    const hash = await confirm(page);
    assert.deepEqual(await page.evaluate(() => window.__sent.filter((c) => c.command === 'confirm_send').at(-1).args), { id });
    assert.match(hash, /^0x[0-9a-f]{64}$/);
    const receipt = await suite.evm.call('eth_getTransactionReceipt', [hash]);
    assert.equal(receipt.status, '0x1');
    const fee = BigInt(receipt.gasUsed) * BigInt(receipt.effectiveGasPrice);
    assert.equal(await ethBalance(FRIEND) - friendBefore, ETHER / 4n);
    assert.equal(await ethBalance(account.evm), ETHER - ETHER / 4n - fee);
    sheet = await sheetState(page);
    assert.deepEqual([sheet.shown, sheet.sign, sheet.ack, sheet.second, sheet.sent, sheet.pendingId, sheet.focus],
      [true, null, false, 'Done', `Sent · ${hash}`, null, 'cancel-btn']);
    assert.deepEqual([await page.inputValue('#send-to'), await page.inputValue('#send-amount')], ['', '']);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('sent')).userSelect), 'text');
    assert.equal((await tableAmounts(page)).ETH, formatUnits(ETHER - ETHER / 4n - fee, 18));
    const form = await formState(page);
    assert.deepEqual([form.hint, form.review], [`${formatUnits(ETHER - ETHER / 4n - fee, 18)} ETH available`, false]);
    await snapshotThemes(page, 'sheet-done');
    // Done closes without "cancel_send".
    const cancels = await count(page, 'cancel_send');
    await eventHandled(page, 'click', () => page.click('#cancel-btn'));
    assert.equal((await sheetState(page)).shown, false);
    assert.equal(await count(page, 'cancel_send'), cancels);

    // The token: its contract on the review, 1.5 of it moved.
    const tokens = [await tokenBalance(account.evm), await tokenBalance(FRIEND)];
    sheet = await review(page, { asset: token, to: FRIEND, amount: '1.5' });
    assert.deepEqual([sheet.title, sheet.warnings, sheet.rows.Asset.toLowerCase()], ['1.5 TST', [], `tst · ${token}`]);
    const tokenHash = await confirm(page);
    assert.equal((await suite.evm.call('eth_getTransactionReceipt', [tokenHash])).status, '0x1');
    assert.equal(await tokenBalance(account.evm), tokens[0] - 3n * ETHER / 2n);
    assert.equal(await tokenBalance(FRIEND), tokens[1] + 3n * ETHER / 2n);
    assert.equal((await tableAmounts(page)).TST, formatUnits(tokens[0] - 3n * ETHER / 2n, 18));
    assert.equal((await sheetState(page)).sent, `Sent · ${tokenHash}`);
    await page.click('#cancel-btn');
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
}));

test('SOL on the Solana runtime: reviewed with the first-transfer note, sent, the balance reloaded', { timeout: SLOW }, namingMissing(async () => {
  const { driver, account } = await sharedWallet();
  const p = await openSend(driver, { network: 'solana-devnet' });
  const { page } = p;
  try {
    const networks = await driver.invoke('get_networks');
    const devnet = networks.find((n) => n.id === 'solana-devnet');
    const lamports = await solBalance(account.sol);
    const to = freshSolanaAddress();
    const sheet = await review(page, { to, amount: '0.5' });
    assert.deepEqual(await page.evaluate(() => window.__sent.filter((c) => c.command === 'prepare_send').at(-1).args),
      { network: 'solana-devnet', account: 0, to, amount: '0.5', token: null });
    assert.deepEqual([sheet.title, sheet.warnings, sheet.rows.Network, sheet.rows.Asset, sheet.rows.To.replace(/[ \n]/g, ''), sheet.sign], [
      '0.5 SOL', [['warning', 'Heads up.', FIRST]], devnet.name, 'SOL (native)', to,
      { label: 'Sign and send', danger: false, disabled: false },
    ]);
    assert.match(sheet.rows.Fee, /^0\.\d+ SOL$/);
    await snapshotThemes(page, 'sheet-sol');
    const signature = await confirm(page);
    assert.match(signature, /^[1-9A-HJ-NP-Za-km-z]{80,90}$/);
    const after = lamports - 500_000_000n - BigInt(suite.sol.info.lamports_per_signature);
    assert.equal(await solBalance(account.sol), after);
    assert.equal(await solBalance(to), 500_000_000n);
    assert.equal((await tableAmounts(page)).SOL, formatUnits(after, 9));
    assert.equal((await sheetState(page)).sent, `Sent · ${signature}`);
    await page.click('#cancel-btn');
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
}));

test('an account name from outside stays text in the review', { timeout: SLOW }, namingMissing(async () => {
  const { driver } = await sharedWallet();
  const hostile = '<img src=x onerror="window.__ran=1"><b>Savings</b>';
  const status = await driver.invoke('add_account', { name: hostile });
  const second = status.accounts.at(-1);
  await suite.evm.setBalance(second.evm, ETHER);
  const p = await openSend(driver);
  const { page } = p;
  try {
    await page.click('#accounts li:last-child button');
    await until(page, (a) => ui.wallet.account === a && ui.wallet.assets.length > 0 &&
      !document.querySelector('#assets tr.is-loading'), second.index);
    const sheet = await review(page, { to: FRIEND, amount: '0.1' });
    assert.equal(await page.evaluate(() => window.__sent.filter((c) => c.command === 'prepare_send').at(-1).args.account), second.index);
    assert.equal(sheet.rows.From.split('\n')[0], hostile);
    const got = await page.evaluate(() => ({
      elements: document.querySelectorAll('#sheet img, #sheet b').length,
      ran: window.__ran === 1,
    }));
    assert.deepEqual(got, { elements: 0, ran: false });
    await page.click('#cancel-btn');
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
}));

test('in the smallest window the summary goes under the form and the sheet scrolls inside', { timeout: SLOW }, namingMissing(async () => {
  const { driver, account } = await sharedWallet();
  await suite.evm.setBalance(account.evm, ETHER);
  const p = await openSend(driver, { viewport: { width: 640, height: 560 } });
  const { page } = p;
  try {
    await fill(page, { asset: '', to: DEAD, amount: '0.25' });
    const form = await page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      const view = document.querySelector('[data-view="send"]');
      return { below: box('send-summary').top >= box('send-form').bottom, overflow: view.scrollWidth - view.clientWidth };
    });
    assert.deepEqual(form, { below: true, overflow: 0 });
    await snapshotThemes(page, 'send-form-narrow');

    await review(page, {});
    const panel = await page.evaluate(() => {
      const node = document.querySelector('.sheet-panel');
      const r = node.getBoundingClientRect();
      return {
        width: r.width, inside: r.top >= 0 && r.bottom <= innerHeight,
        scrolls: node.scrollHeight > node.clientHeight, overflowX: node.scrollWidth - node.clientWidth,
      };
    });
    assert.deepEqual(panel, { width: 608, inside: true, scrolls: true, overflowX: 0 });
    await snapshotThemes(page, 'sheet-narrow');
    // The sign button is reached by scrolling the panel.
    await page.locator('#confirm-btn').scrollIntoViewIfNeeded();
    await snapshotThemes(page, 'sheet-narrow-scrolled');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.getElementById('sheet').hidden), true);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
}));

test('locking, a review answered after the lock, and the stick pulled: no sheet stays, no "cancel_send"', { timeout: 3 * SLOW }, namingMissing(async () => {
  const { driver } = await newWallet();
  const away = driver.mount + '-away';
  const p = await openSend(driver);
  const { page } = p;
  try {
    const unlock = async () => {
      await page.fill('#unlock-pw', PASSWORD);
      await page.press('#unlock-pw', 'Enter');
      await until(page, () => document.documentElement.dataset.lock === 'unlocked', undefined, SLOW);
      await until(page, () => ui.wallet.assets.length > 0);
      await page.click('.tabs [data-tab="send"]');
    };

    // Lock during a review: the button sits under the sheet, so it is pressed from the script.
    let sheet = await review(page, { to: FRIEND, amount: '0.25' });
    await page.evaluate(() => document.getElementById('lock-btn').click());
    await until(page, () => document.documentElement.dataset.lock === 'locked');
    sheet = await sheetState(page);
    assert.deepEqual([sheet.shown, sheet.pendingId, await count(page, 'cancel_send')], [false, null, 0]);
    assert.equal(await page.evaluate(() => document.getElementById('wallet').inert), false);
    assert.equal(await servicePending(driver, 0), false);

    // Locked while the service prepares: its answer opens no sheet. The
    // page's bridge holds the service's answer until the lock is done; the
    // release settles once the page has taken the answer in (it opens the
    // sheet, or not, in the step that resumes on it: a task later that has run).
    await unlock();
    await page.evaluate(() => {
      window.__hold = true;
      const through = shellBridge.invoke;
      const nextTask = () => new Promise((resolve) => setTimeout(resolve));
      shellBridge.invoke = (command, args) => {
        const reply = through(command, args);
        if (command !== 'prepare_send' || !window.__hold) return reply;
        let release;
        const answer = new Promise((resolve, reject) => { release = () => reply.then(resolve, reject); });
        const taken = answer.then(nextTask, nextTask);
        window.__release = () => { release(); return taken; };
        return answer;
      };
    });
    await fill(page, { to: FRIEND, amount: '0.2' });
    await page.click('#review-btn');
    await until(page, () => typeof window.__release === 'function');
    await page.click('#lock-btn');
    await until(page, () => document.documentElement.dataset.lock === 'locked');
    await page.evaluate(() => window.__release());
    assert.equal(await page.evaluate(() => document.getElementById('review-btn').classList.contains('is-busy')), false);
    sheet = await sheetState(page);
    assert.deepEqual([sheet.shown, sheet.pendingId], [false, null]);

    // The stick pulled during a review: the watch locks, the sheet closes, the service has dropped the review.
    await page.evaluate(() => { window.__hold = false; });
    await unlock();
    await review(page, { to: FRIEND, amount: '0.25' });
    const id = (await sheetState(page)).pendingId;
    const mark = await toastMark(page);
    fs.renameSync(driver.mount, away);
    await until(page, () => document.documentElement.dataset.lock === 'locked');
    assert.deepEqual(await toastSeen(page, 'Stick removed. Signing locked.', mark), { err: true });
    sheet = await sheetState(page);
    assert.deepEqual([sheet.shown, sheet.pendingId, await count(page, 'cancel_send')], [false, null, 0]);
    assert.deepEqual(await page.evaluate(() => ['send-locked', 'send-form'].map((x) => !document.getElementById(x).hidden)), [true, false]);
    assert.equal((await driver.request('confirm_send', { id })).err, 'Nothing to confirm');
    assert.deepEqual(p.problems, []);
  } finally {
    if (fs.existsSync(away)) fs.renameSync(away, driver.mount);
    await p.close();
    await closeDriver(driver);
  }
}));
