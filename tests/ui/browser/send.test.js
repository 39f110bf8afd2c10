'use strict';
// The send form and the review sheet in Chromium. The stand-in bridge
// forwards every command to the real service (driver) and every
// "wallet-state" event back, with two exceptions, both TEMPORARY:
//
//  - "prepare_send" and "confirm_send" are not in the service yet. Until they
//    are, a small scripted stand-in in this file answers them (see
//    scriptedSends): it keeps one pending send with a random id, replaces it
//    on every preparation, consumes it on every confirmation and answers with
//    the service's own refusals. Once the driver answers both commands, this
//    stand-in is removed and the tests run against the real ones.
//  - "get_balances" is not in the service yet either, so the form's asset
//    rows are put into ui.assets as a balance reply leaves them, then
//    renderSendAssets runs as it does after every balance load.
//
// "cancel_send", "lock", "unlock", "get_status" and the stick watch are the
// real service's.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const {
  launch, openPage, serve, assetRoot, missingAssets, assetText, snapshot, snapshotThemes, until,
} = require('../support/page');
const { Driver, probe } = require('../support/driver');

const root = assetRoot();
const missing = missingAssets(root);
const COMMANDS = ['get_networks', 'get_status', 'generate_phrase', 'create_wallet', 'unlock', 'lock', 'cancel_send'];
const PASSWORD = 'correct horse battery';
const SLOW = 120000;

// The service's warning texts, word for word.
const BURN = 'Recipient is a BURN address. Funds sent there are lost forever.';
const SELF = 'You are sending to yourself.';
const CONTRACT = 'Recipient is a smart contract, not a regular wallet.';
const TOKEN_CONTRACT = 'Recipient is the token contract itself. Tokens sent there are usually lost.';

const TOKEN = '0x1c7d4b196cb0c7b01d743fbc6116a902379c7238';
const TOKEN_EIP55 = '0x1c7D4B196Cb0C7B01d743Fbc6116a902379C7238';
const DEAD = '0x000000000000000000000000000000000000dEaD';
const FRIEND = '0x52908400098527886E0F7030069857D2E4169EE7';
const HASH = '0x' + 'ab12'.repeat(16);

// What the sepolia balances look like after a load: the native row, a token,
// a token whose query failed.
const SEPOLIA_ROWS = [
  { symbol: 'ETH', address: null, decimals: 18, raw: '300000000000000000', amount: '0.3', error: null },
  { symbol: 'USDC', address: TOKEN, decimals: 6, raw: '12500000', amount: '12.5', error: null },
  { symbol: 'LINK', address: '0x779877a7b0d9e8603169ddbd7836e478b4624789', decimals: 18, raw: '0', amount: '?', error: 'eth_call: execution reverted' },
];
const DEVNET_ROWS = [
  { symbol: 'SOL', address: null, decimals: 9, raw: '2000000000', amount: '2', error: null },
  { symbol: 'EPjF…Dt1v', address: 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v', decimals: 6, raw: '5', amount: '0.000005', error: null },
];

let server;
let browser;
let probed;
let shared; // one unlocked wallet for the tests that neither lock nor pull the stick

before(async () => {
  probed = await probe([...COMMANDS, 'prepare_send', 'confirm_send', 'get_balances']);
  if (probed.missing.length) console.log(`# the service does not answer ${probed.missing.join(', ')} yet (${probed.reason})`);
  server = await serve(root);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (shared) {
    await shared.driver.stop();
    shared.driver.cleanup();
  }
});

function needs(t) {
  const lacking = COMMANDS.filter((c) => probed.missing.includes(c));
  if (!lacking.length) return true;
  t.skip(`pending: the service does not answer ${lacking.join(', ')} yet`);
  return false;
}

// TEMPORARY, until the service answers prepare_send and confirm_send: the
// driver's answers to those two come from here. `next` gives the review of
// each preparation from its arguments (or an {err}); `confirm` gives the
// result of a confirmation whose id matched (or an {err}).
function scriptedSends(driver, { next, confirm }) {
  const through = driver.request.bind(driver);
  const seen = [];
  let pending = null;
  const script = { next, confirm };
  driver.request = async (cmd, args = {}) => {
    if (cmd === 'cancel_send' || cmd === 'lock') pending = null;
    if (cmd !== 'prepare_send' && cmd !== 'confirm_send') return through(cmd, args);
    seen.push({ cmd, args });
    if (cmd === 'prepare_send') {
      const answer = await script.next(args);
      if (answer.err) return answer;
      const id = Math.floor(Math.random() * 2 ** 53);
      pending = { id };
      return { ok: { id, review: answer.review } };
    }
    const taken = pending;
    pending = null;
    if (!taken) return { err: 'Nothing to confirm' };
    if (taken.id !== args.id) return { err: 'This review is out of date. Prepare the transaction again.' };
    return script.confirm(args);
  };
  return Object.assign(script, {
    seen,
    pending: () => pending,
    // The stick watch drops the pending send when the stick is gone.
    drop: () => { pending = null; },
  });
}

// A review as the service writes it, keys in its order.
function review(from, fields) {
  return {
    network: 'sepolia', network_name: 'Sepolia', chain_id: 11155111, from, to: FRIEND,
    asset: 'ETH', asset_address: null, amount: '0.25', fee: 'up to 0.0004515', fee_symbol: 'ETH', warnings: [],
    ...fields,
  };
}

async function newWallet() {
  const driver = new Driver();
  const phrase = await driver.invoke('generate_phrase', { words: 12 });
  const status = await driver.invoke('create_wallet', { phrase, password: PASSWORD, mount: driver.mount, recover: false });
  await driver.invoke('unlock', { password: PASSWORD });
  return { driver, status };
}

async function sharedWallet() {
  if (!shared) shared = await newWallet();
  return shared;
}

// Opens the page on the wallet, unlocked, on the Send tab of the network,
// with the network's rows as the last balance reply left them.
async function openSend(driver, { network = 'sepolia', rows = SEPOLIA_ROWS, ...options } = {}) {
  const p = await openPage(browser, server.origin, {
    driver, ignore: missing, storage: { 'brisvane.network': network }, reducedMotion: 'reduce', ...options,
  });
  const { page } = p;
  await until(page, () => !document.getElementById('wallet').hidden && document.documentElement.dataset.lock === 'unlocked');
  await until(page, () => window.__replies.some((r) => r.command === 'get_balances'));
  await page.evaluate(() => {
    // Every command with the time it was sent, for the reload after a send.
    window.__sent = [];
    const through = shellBridge.invoke.bind(shellBridge);
    shellBridge.invoke = (command, args) => {
      window.__sent.push({ command, args, at: performance.now() });
      return through(command, args);
    };
  });
  await giveRows(page, rows);
  await page.click('.tabs [data-tab="send"]');
  await page.evaluate(() => document.getElementById('toast').classList.remove('is-on'));
  return p;
}

// As loadAssets leaves things after a reply with these rows.
function giveRows(page, rows) {
  return page.evaluate((r) => {
    ui.assets = r;
    renderSendAssets();
  }, rows);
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
      rows: [...$('review').children].map((row) => [row.querySelector('dt').textContent, row.querySelector('dd').textContent]),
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
      pendingId: ui.pendingId,
    };
  });
}

function commandsSent(page) {
  return page.evaluate(() => window.__sent.map((c) => c.command));
}

function toastState(page) {
  return page.evaluate(() => {
    const t = document.getElementById('toast');
    return { text: t.textContent, on: t.classList.contains('is-on'), err: t.classList.contains('is-err') };
  });
}

async function fill(page, { to, amount }) {
  if (to !== undefined) await page.fill('#send-to', to);
  if (amount !== undefined) await page.fill('#send-amount', amount);
}

test('the send form, the summary and the sheet: every element, text and start state', async () => {
  const p = await openPage(browser, server.origin, { ignore: missing });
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
    }, assetText(root, 'index.html'));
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

test('the form follows the lock: the locked panel while locked, the form and summary while unlocked', { timeout: SLOW }, async (t) => {
  if (!needs(t)) return;
  const { driver } = await newWallet();
  try {
    await driver.invoke('lock');
    const p = await openPage(browser, server.origin, { driver, ignore: missing, storage: {}, reducedMotion: 'reduce' });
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
      await page.evaluate(() => document.getElementById('lock-btn').click());
      await until(page, () => document.documentElement.dataset.lock === 'locked');
      assert.deepEqual(await shown(), [true, false, false]);
      assert.deepEqual(p.problems, []);
    } finally {
      await p.close();
    }
  } finally {
    await driver.stop();
    driver.cleanup();
  }
});

test('the asset list, the live amount check, Max and the summary', { timeout: SLOW }, async (t) => {
  if (!needs(t)) return;
  const { driver } = await sharedWallet();
  const p = await openSend(driver);
  const { page } = p;
  try {
    // Only good rows, in the reply's order; the native coin first.
    let form = await formState(page);
    assert.deepEqual(form, {
      options: [['', 'ETH · 0.3 available'], [TOKEN, 'USDC · 12.5 available']],
      value: '', unit: 'ETH', hint: '0.3 ETH available', hintErr: false, invalid: 'false',
      sending: '0 ETH', leftLabel: 'Left in wallet', left: '0.3', leftErr: false, fee: 'ETH', review: false,
    });
    await snapshotThemes(page, 'send-form-empty');

    // Typing: each input is judged at once.
    const steps = [
      // to, amount, want (changes from the previous state)
      [FRIEND, '', { review: false }],
      [FRIEND, '0.1', { sending: '0.1 ETH', left: '0.2', review: true }],
      ['   ', '0.1', { sending: '0.1 ETH', left: '0.2', review: false }],
      [FRIEND, '1.2.3', { hint: 'Enter a number, like 0.25', hintErr: true, invalid: 'true', sending: '0 ETH', left: '0.3', review: false }],
      [FRIEND, '1e3', { hint: 'Enter a number, like 0.25', hintErr: true, invalid: 'true', sending: '0 ETH', left: '0.3', review: false }],
      [FRIEND, '.', { hint: 'Enter a number, like 0.25', hintErr: true, invalid: 'true', sending: '0 ETH', left: '0.3', review: false }],
      [FRIEND, '.5', {
        hint: '.5 is more than the 0.3 ETH available', hintErr: true, invalid: 'true',
        sending: '.5 ETH', leftLabel: 'Short by', left: '0.2', leftErr: true, review: false,
      }],
      [FRIEND, '0.3', { sending: '0.3 ETH', left: '0', review: true }],
      [FRIEND, '12.', { hint: '12. is more than the 0.3 ETH available', hintErr: true, invalid: 'true', sending: '12 ETH', leftLabel: 'Short by', left: '11.7', leftErr: true, review: false }],
    ];
    const base = { ...form, hint: '0.3 ETH available', hintErr: false, invalid: 'false', leftLabel: 'Left in wallet', leftErr: false };
    for (const [to, amount, want] of steps) {
      await fill(page, { to, amount });
      assert.deepEqual(await formState(page), { ...base, sending: '0 ETH', left: '0.3', ...want }, `${JSON.stringify(to)} ${amount}`);
    }
    await snapshotThemes(page, 'send-form-short');

    // The token: its unit and balance; Max fills the whole balance without the fee toast.
    await page.selectOption('#send-asset', TOKEN);
    form = await formState(page);
    assert.deepEqual([form.unit, form.hint, form.invalid, form.sending, form.leftLabel, form.left, form.fee, form.review],
      ['USDC', '12.5 USDC available', 'false', '12 USDC', 'Left in wallet', '0.5', 'ETH', true]);
    await page.click('#amount-max');
    form = await formState(page);
    assert.deepEqual([await page.inputValue('#send-amount'), form.sending, form.left, form.review], ['12.5', '12.5 USDC', '0', true]);
    assert.equal((await toastState(page)).on, false);

    // A refill keeps the choice while it is still listed, else falls back to the first.
    await giveRows(page, SEPOLIA_ROWS.map((r) => (r.symbol === 'USDC' ? { ...r, amount: '20', raw: '20000000' } : r)));
    form = await formState(page);
    assert.deepEqual([form.value, form.hint, form.left], [TOKEN, '20 USDC available', '7.5']);
    await giveRows(page, [SEPOLIA_ROWS[0]]);
    form = await formState(page);
    assert.deepEqual([form.value, form.unit, form.hint, form.invalid, form.review],
      ['', 'ETH', '12.5 is more than the 0.3 ETH available', 'true', false]);

    // Max on the native coin warns that the fee comes out of it too.
    await page.click('#amount-max');
    assert.deepEqual(await toastState(page), { text: 'The network fee is paid from this amount too. Leave a little behind.', on: true, err: false });
    form = await formState(page);
    assert.deepEqual([await page.inputValue('#send-amount'), form.left, form.review], ['0.3', '0', true]);
    await snapshotThemes(page, 'send-form-max');

    // On Solana only the native coin is offered, even with token rows.
    const loads = await page.evaluate(() => window.__replies.filter((r) => r.command === 'get_balances').length);
    await page.selectOption('#network', 'solana-devnet');
    await until(page, (n) => window.__replies.filter((r) => r.command === 'get_balances').length > n, loads);
    await giveRows(page, DEVNET_ROWS);
    form = await formState(page);
    assert.deepEqual([form.options, form.unit, form.fee], [[['', 'SOL · 2 available']], 'SOL', 'SOL']);
    // No sendable row: nothing to choose, and Max does nothing.
    await giveRows(page, [{ ...DEVNET_ROWS[0], amount: '?', error: 'getBalance: timed out' }]);
    await page.fill('#send-amount', '');
    await page.evaluate(() => document.getElementById('toast').classList.remove('is-on'));
    await page.click('#amount-max');
    form = await formState(page);
    assert.deepEqual([form.options, form.unit, form.hint, form.review, await page.inputValue('#send-amount')], [[], '', '', false, '']);
    assert.equal((await toastState(page)).on, false);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test('the review sheet: warnings, rows, the acknowledgement arming the sign button, and every way out', { timeout: SLOW }, async (t) => {
  if (!needs(t)) return;
  const { driver, status } = await sharedWallet();
  const from = status.accounts[0].evm;
  let nextReview = null;
  const sends = scriptedSends(driver, {
    next: (args) => nextReview(args),
    confirm: () => ({ ok: { hash: HASH, explorer_url: `https://sepolia.example/tx/${HASH}` } }),
  });
  const p = await openSend(driver);
  const { page } = p;
  try {
    // A burn address: the page's own words, the burn acknowledgement, the disarmed danger button.
    nextReview = (args) => ({ review: review(from, { to: DEAD, amount: args.amount, warnings: [BURN] }) });
    await fill(page, { to: `  ${DEAD.toUpperCase().replace('0X', '0x')}  `, amount: ' 0.25 ' });
    await page.press('#send-amount', 'Enter');
    await until(page, () => !document.getElementById('sheet').hidden);
    assert.deepEqual(sends.seen.at(-1), {
      cmd: 'prepare_send',
      args: { network: 'sepolia', account: 0, to: DEAD.toUpperCase().replace('0X', '0x'), amount: '0.25', token: null },
    });
    let sheet = await sheetState(page);
    assert.deepEqual(sheet, {
      shown: true,
      title: '0.25 ETH',
      warningsShown: true,
      warnings: [['warning is-hard', 'This is a burn address.', 'Funds sent here are destroyed. Nobody can recover them, including you.']],
      rows: [
        ['From', `Account 1\n0x ${from.slice(2, 22).match(/.{4}/g).join(' ')}\n${from.slice(22).match(/.{4}/g).join(' ')}`],
        ['To', '0x 0000 0000 0000 0000 0000\n0000 0000 0000 0000 dEaD'],
        ['Network', 'Sepolia · chain id 11155111'],
        ['Asset', 'ETH (native)'],
        ['Fee', 'up to 0.0004515 ETH'],
      ],
      ack: true, ticked: false, ackText: 'I understand 0.25 ETH will be destroyed',
      sign: { label: 'Burn 0.25 ETH', danger: true, disabled: true },
      stickName: `Signs with ${driver.mount.split('/').filter(Boolean).at(-1)}`,
      stick: 'Connected. Keep it plugged in until the transaction is sent.',
      second: 'Cancel', sent: null, focus: 'ack-box', pendingId: sends.pending().id,
    });
    // The sheet's look: danger box and button, the backdrop's dim, From and To on their rows.
    const look = await page.evaluate(() => {
      const cs = (sel, pseudo) => getComputedStyle(document.querySelector(sel), pseudo);
      const dd = [...document.querySelectorAll('#review dd')];
      return {
        backdrop: cs('#sheet').backgroundColor,
        box: cs('.warning.is-hard').borderTopColor,
        title: cs('.warning.is-hard .warning-title').color,
        keep: dd.map((d) => getComputedStyle(d).whiteSpace),
        wrap: dd.map((d) => getComputedStyle(d).overflowWrap),
        panelWidth: document.querySelector('.sheet-panel').getBoundingClientRect().width,
      };
    });
    assert.deepEqual(look, {
      backdrop: 'rgba(0, 0, 0, 0.45)', box: 'rgb(179, 38, 30)', title: 'rgb(179, 38, 30)',
      keep: ['pre-line', 'pre-line', 'normal', 'normal', 'normal'],
      wrap: ['normal', 'normal', 'anywhere', 'anywhere', 'anywhere'],
      panelWidth: 620,
    });
    await snapshotThemes(page, 'sheet-burn-disarmed');

    // Ticking arms, unticking disarms.
    await page.click('#ack-box');
    assert.deepEqual((await sheetState(page)).sign, { label: 'Burn 0.25 ETH', danger: true, disabled: false });
    await snapshotThemes(page, 'sheet-burn-armed');
    await page.click('#ack-box');
    assert.deepEqual((await sheetState(page)).sign, { label: 'Burn 0.25 ETH', danger: true, disabled: true });

    // A click inside the panel keeps it; Cancel sends "cancel_send" and closes.
    await page.click('#review');
    assert.equal((await sheetState(page)).shown, true);
    await page.click('#cancel-btn');
    sheet = await sheetState(page);
    assert.deepEqual([sheet.shown, sheet.pendingId, sheet.focus], [false, null, 'send-amount']);
    await until(page, () => window.__replies.some((r) => r.command === 'cancel_send'));
    assert.equal((await commandsSent(page)).filter((c) => c === 'cancel_send').length, 1);
    assert.equal(sends.pending(), null);

    // The token contract: "Check the recipient." with the service's words, "Sign and send" in danger.
    await page.selectOption('#send-asset', TOKEN);
    nextReview = (args) => ({
      review: review(from, { to: TOKEN_EIP55, asset: 'USDC', asset_address: TOKEN_EIP55, amount: args.amount, warnings: [TOKEN_CONTRACT] }),
    });
    await fill(page, { to: TOKEN, amount: '1.5' });
    await page.click('#review-btn');
    await until(page, () => !document.getElementById('sheet').hidden);
    assert.deepEqual(sends.seen.at(-1).args, { network: 'sepolia', account: 0, to: TOKEN, amount: '1.5', token: TOKEN });
    sheet = await sheetState(page);
    assert.deepEqual([sheet.title, sheet.warnings, sheet.rows[3], sheet.ack, sheet.ackText, sheet.sign, sheet.focus], [
      '1.5 USDC',
      [['warning is-hard', 'Check the recipient.', TOKEN_CONTRACT]],
      ['Asset', `USDC · ${TOKEN_EIP55}`],
      true, 'I checked the recipient and want to continue',
      { label: 'Sign and send', danger: true, disabled: true },
      'ack-box',
    ]);
    await snapshotThemes(page, 'sheet-token-contract');

    // The backdrop cancels.
    await page.mouse.click(8, 8);
    assert.equal((await sheetState(page)).shown, false);
    await until(page, () => window.__replies.filter((r) => r.command === 'cancel_send').length === 2);

    // Soft warnings alone: armed at once, the focus on Cancel; Escape cancels.
    await page.selectOption('#send-asset', '');
    nextReview = () => ({ review: review(from, { to: from, warnings: [SELF, CONTRACT] }) });
    await fill(page, { to: from, amount: '0.25' });
    await page.click('#review-btn');
    await until(page, () => !document.getElementById('sheet').hidden);
    sheet = await sheetState(page);
    assert.deepEqual([sheet.warnings, sheet.ack, sheet.sign, sheet.focus], [
      [['warning', 'Heads up.', SELF], ['warning', 'Heads up.', CONTRACT]],
      false, { label: 'Sign and send', danger: false, disabled: false }, 'cancel-btn',
    ]);
    await snapshotThemes(page, 'sheet-soft');
    await page.keyboard.press('Escape');
    assert.equal((await sheetState(page)).shown, false);
    await until(page, () => window.__replies.filter((r) => r.command === 'cancel_send').length === 3);
    // Escape with the sheet closed does nothing.
    await page.keyboard.press('Escape');
    await page.waitForTimeout(200);
    assert.equal((await commandsSent(page)).filter((c) => c === 'cancel_send').length, 3);

    // No warnings: no list, the normal button.
    nextReview = () => ({ review: review(from, {}) });
    await fill(page, { to: FRIEND, amount: '0.25' });
    await page.click('#review-btn');
    await until(page, () => !document.getElementById('sheet').hidden);
    sheet = await sheetState(page);
    assert.deepEqual([sheet.warningsShown, sheet.warnings, sheet.ack, sheet.sign],
      [false, [], false, { label: 'Sign and send', danger: false, disabled: false }]);
    assert.equal(await page.evaluate(() => document.getElementById('wallet').inert), true);
    await snapshotThemes(page, 'sheet-plain');
    await page.click('#cancel-btn');
    assert.equal(await page.evaluate(() => document.getElementById('wallet').inert), false);

    // A failed preparation: the service's words in an error toast, the form keeps its values, no sheet.
    const refusal = 'insufficient ETH for amount + fee: have 0.3, need up to 0.3004515';
    nextReview = () => ({ err: refusal });
    await page.click('#review-btn');
    await until(page, (r) => document.getElementById('toast').textContent === r, refusal);
    assert.deepEqual(await toastState(page), { text: refusal, on: true, err: true });
    assert.deepEqual([await page.inputValue('#send-to'), await page.inputValue('#send-amount')], [FRIEND, '0.25']);
    assert.equal((await sheetState(page)).shown, false);
    assert.equal((await formState(page)).review, true);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test('confirming: done with the hash, Done without "cancel_send", the balances reloaded 4 s later', { timeout: SLOW }, async (t) => {
  if (!needs(t)) return;
  const { driver, status } = await sharedWallet();
  const from = status.accounts[0].evm;
  let answer = { ok: { hash: HASH, explorer_url: `https://sepolia.example/tx/${HASH}` } };
  const sends = scriptedSends(driver, {
    next: () => ({ review: review(from, { warnings: [BURN], to: DEAD }) }),
    confirm: () => answer,
  });
  const p = await openSend(driver);
  const { page } = p;
  try {
    // A refused confirmation: the toast, and the sheet as it was with the sign button enabled again.
    answer = { err: 'Paired USB is not connected.' };
    await fill(page, { to: DEAD, amount: '0.25' });
    await page.click('#review-btn');
    await until(page, () => !document.getElementById('sheet').hidden);
    await page.click('#ack-box');
    const before = await sheetState(page);
    await page.click('#confirm-btn');
    await until(page, () => document.getElementById('toast').textContent === 'Paired USB is not connected.');
    assert.deepEqual(await toastState(page), { text: 'Paired USB is not connected.', on: true, err: true });
    let sheet = await sheetState(page);
    assert.deepEqual({ ...sheet, focus: null }, { ...before, focus: null });
    assert.equal(sheet.sign.disabled, false);
    // The service consumed it: a second press is refused in the service's words.
    await page.click('#confirm-btn');
    await until(page, () => document.getElementById('toast').textContent === 'Nothing to confirm');
    await snapshotThemes(page, 'sheet-confirm-refused');
    await page.click('#cancel-btn');

    // A stale review: another preparation replaced it on the service.
    answer = { ok: { hash: HASH, explorer_url: `https://sepolia.example/tx/${HASH}` } };
    await page.click('#review-btn');
    await until(page, () => !document.getElementById('sheet').hidden);
    await driver.request('prepare_send', { network: 'sepolia', account: 0, to: DEAD, amount: '0.1' });
    await page.click('#ack-box');
    await page.click('#confirm-btn');
    await until(page, () => document.getElementById('toast').textContent === 'This review is out of date. Prepare the transaction again.');
    assert.equal((await sheetState(page)).shown, true);
    await page.click('#cancel-btn');

    // Success.
    await page.click('#review-btn');
    await until(page, () => !document.getElementById('sheet').hidden);
    const id = (await sheetState(page)).pendingId;
    await page.click('#ack-box');
    await page.click('#confirm-btn');
    await until(page, () => !document.getElementById('sent').hidden);
    const doneAt = await page.evaluate(() => performance.now());
    assert.deepEqual(sends.seen.at(-1), { cmd: 'confirm_send', args: { id } });
    sheet = await sheetState(page);
    assert.deepEqual([sheet.shown, sheet.sign, sheet.ack, sheet.second, sheet.sent, sheet.pendingId, sheet.focus],
      [true, null, false, 'Done', `Sent · ${HASH}`, null, 'cancel-btn']);
    assert.deepEqual([await page.inputValue('#send-to'), await page.inputValue('#send-amount')], ['', '']);
    assert.equal((await formState(page)).review, false);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('sent')).userSelect), 'text');
    await snapshotThemes(page, 'sheet-done');

    // Four seconds after the answer the balances are asked for again, once.
    await until(page, (after) => window.__sent.some((c) => c.command === 'get_balances' && c.at >= after), doneAt, 8000);
    const timing = await page.evaluate(() => {
      const sent = window.__sent;
      const confirmed = sent.findLastIndex((c) => c.command === 'confirm_send');
      return { confirmAt: sent[confirmed].at, loads: sent.slice(confirmed + 1).filter((c) => c.command === 'get_balances') };
    });
    assert.equal(timing.loads.length, 1);
    const [reload] = timing.loads;
    assert.ok(reload.at - timing.confirmAt >= 4000, `reloaded ${reload.at - timing.confirmAt} ms after the confirmation was sent`);
    assert.ok(reload.at - doneAt < 4500, `reloaded ${reload.at - doneAt} ms after the sent line showed`);
    assert.deepEqual(reload.args, { network: 'sepolia', account: 0 });

    // Done closes without "cancel_send".
    const cancels = (await commandsSent(page)).filter((c) => c === 'cancel_send').length;
    await page.click('#cancel-btn');
    assert.equal((await sheetState(page)).shown, false);
    await page.waitForTimeout(200);
    assert.equal((await commandsSent(page)).filter((c) => c === 'cancel_send').length, cancels);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test('outside text in a review stays text', { timeout: SLOW }, async (t) => {
  if (!needs(t)) return;
  const { driver, status } = await sharedWallet();
  const hostile = '<img src=x onerror="window.__ran=1">';
  scriptedSends(driver, {
    next: () => ({
      review: review(status.accounts[0].evm, {
        asset: `X${hostile}`, network_name: `<b>Net</b>${hostile}`, fee: `<i>1</i>`, fee_symbol: hostile,
        warnings: [`${hostile} token contract itself`, `<script>window.__ran=1</script>`],
      }),
    }),
    confirm: () => ({ ok: { hash: hostile, explorer_url: hostile } }),
  });
  const p = await openSend(driver);
  const { page } = p;
  try {
    await fill(page, { to: FRIEND, amount: '0.1' });
    await page.click('#review-btn');
    await until(page, () => !document.getElementById('sheet').hidden);
    await page.click('#ack-box');
    await page.click('#confirm-btn');
    await until(page, () => !document.getElementById('sent').hidden);
    const got = await page.evaluate(() => ({
      elements: document.querySelectorAll('#sheet img, #sheet b, #sheet i, #sheet script').length,
      ran: window.__ran === 1,
      title: document.getElementById('sheet-title').textContent,
      sent: document.getElementById('sent').textContent,
    }));
    assert.deepEqual(got, { elements: 0, ran: false, title: `0.25 X${hostile}`, sent: `Sent · ${hostile}` });
    await page.click('#cancel-btn');
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test('locking and pulling the stick close the sheet without "cancel_send"', { timeout: 3 * SLOW }, async (t) => {
  if (!needs(t)) return;
  const { driver, status } = await newWallet();
  const away = driver.mount + '-away';
  try {
    const sends = scriptedSends(driver, {
      next: () => ({ review: review(status.accounts[0].evm, { warnings: [SELF] }) }),
      confirm: () => ({ err: 'unused' }),
    });
    const p = await openSend(driver);
    const { page } = p;
    try {
      const open = async () => {
        await fill(page, { to: FRIEND, amount: '0.25' });
        await page.click('#review-btn');
        await until(page, () => !document.getElementById('sheet').hidden);
      };
      const cancels = () => page.evaluate(() => window.__calls.filter((c) => c === 'cancel_send').length);

      // Lock: the button sits under the sheet, so it is pressed from the script.
      await open();
      await page.evaluate(() => document.getElementById('lock-btn').click());
      await until(page, () => document.documentElement.dataset.lock === 'locked');
      let sheet = await sheetState(page);
      assert.deepEqual([sheet.shown, sheet.pendingId, await cancels()], [false, null, 0]);
      assert.equal(await page.evaluate(() => document.getElementById('wallet').inert), false);

      const unlock = async () => {
        await page.fill('#unlock-pw', PASSWORD);
        await page.press('#unlock-pw', 'Enter');
        await until(page, () => document.documentElement.dataset.lock === 'unlocked', undefined, SLOW);
        await page.click('.tabs [data-tab="send"]');
      };

      // Locked while the service prepares: no sheet opens for its answer.
      await unlock();
      let release;
      const held = new Promise((resolve) => { release = resolve; });
      const standIn = sends.next;
      sends.next = async (args) => { await held; return standIn(args); };
      await fill(page, { to: FRIEND, amount: '0.2' });
      await page.click('#review-btn');
      await until(page, () => document.getElementById('review-btn').classList.contains('is-busy'));
      await page.click('#lock-btn');
      await until(page, () => document.documentElement.dataset.lock === 'locked');
      release();
      await until(page, () => !document.getElementById('review-btn').classList.contains('is-busy'));
      await page.waitForTimeout(200);
      sheet = await sheetState(page);
      assert.deepEqual([sheet.shown, sheet.pendingId, await page.evaluate(() => document.getElementById('wallet').inert)], [false, null, false]);
      sends.next = standIn;

      // Unlock again and pull the stick during a review.
      await unlock();
      await open();
      fs.renameSync(driver.mount, away);
      sends.drop();
      await until(page, () => document.documentElement.dataset.lock === 'locked', undefined, 15000);
      await until(page, () => document.getElementById('toast').textContent === 'Stick removed. Signing locked.');
      sheet = await sheetState(page);
      assert.deepEqual([sheet.shown, sheet.pendingId, await cancels()], [false, null, 0]);
      assert.deepEqual(await page.evaluate(() => ['send-locked', 'send-form'].map((id) => !document.getElementById(id).hidden)), [true, false]);
      assert.deepEqual(p.problems, []);
    } finally {
      await p.close();
    }
  } finally {
    if (fs.existsSync(away)) fs.renameSync(away, driver.mount);
    await driver.stop();
    driver.cleanup();
  }
});

test('in the smallest window the summary goes under the form and the sheet scrolls inside', { timeout: SLOW }, async (t) => {
  if (!needs(t)) return;
  const { driver, status } = await sharedWallet();
  scriptedSends(driver, {
    next: () => ({ review: review(status.accounts[0].evm, { to: DEAD, warnings: [BURN, SELF] }) }),
    confirm: () => ({ err: 'unused' }),
  });
  const p = await openSend(driver, { viewport: { width: 640, height: 560 } });
  const { page } = p;
  try {
    await fill(page, { to: DEAD, amount: '0.25' });
    const form = await page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      const view = document.querySelector('[data-view="send"]');
      return { below: box('send-summary').top >= box('send-form').bottom, overflow: view.scrollWidth - view.clientWidth };
    });
    assert.deepEqual(form, { below: true, overflow: 0 });
    await snapshotThemes(page, 'send-form-narrow');

    await page.click('#review-btn');
    await until(page, () => !document.getElementById('sheet').hidden);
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
});
