'use strict';
// Long symbols and long amounts, as real wallets have them: a token whose
// symbol is the full 16 characters and balances with 18 decimals, in the
// window's default size (920 x 800) and its smallest (640 x 560), in both
// themes. The wallet runs against the real service (driver) with Sepolia on
// the Hardhat node (tests/peers), where the account holds
// 10.123456789012345678 ETH and 123456789.123456789012345678 of the node's
// ERC-20, listed in the wallet's settings under a 16-character symbol.
//
// What must hold in every such view: nothing scrolls sideways, text is whole
// or visibly ends in "…", the amount field keeps room for 12 characters of
// the amount, the big balance stays on one line, the top bar's words are
// whole, every toast is readable, and after a send the hash is in view.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { snapshot, snapshotThemes, inEachTheme, until, PATIENCE } = require('../support/page');
const { channels, over, contrast } = require('../support/colours');
const { Driver } = require('../support/driver');
const { browserHarness, namingMissing, createWallet, closeDriver, PASSWORD } = require('../support/harness');

const SLOW = 180000;

const FULL = { width: 920, height: 800 };
const SMALLEST = { width: 640, height: 560 };
const SIZES = [FULL, SMALLEST];

const SYMBOL = 'LONGSYMBOLTOKEN1';
const ETH = '10.123456789012345678';
const TOKENS = '123456789.123456789012345678';
const STICK = 'BRISVANE-KEY';
const FRIEND = '0x52908400098527886E0F7030069857D2E4169EE7';

const suite = browserHarness({ nodes: ['evm'] });
let token;
let shared;

suite.atStart(() => {
  token = suite.evm.info.token.toLowerCase();
});

suite.atEnd(async () => {
  if (shared) await shared.stop();
});

// Base units of a decimal text with 18 decimals.
function wei(text) {
  const [whole, frac = ''] = text.split('.');
  return BigInt(whole + frac.padEnd(18, '0'));
}

// A wallet on the Hardhat node, unlocked, its stick a folder named STICK,
// holding the long balances, the node's ERC-20 listed under SYMBOL.
async function longWallet() {
  const parent = fs.mkdtempSync(path.join(os.tmpdir(), 'brisvane-sticks-'));
  const mount = path.join(parent, STICK);
  fs.mkdirSync(mount);
  const driver = new Driver({ mount, env: { BRISVANE_RPC_SEPOLIA: suite.evm.url } });
  const status = await createWallet(driver);
  await driver.invoke('unlock', { password: PASSWORD });
  const [account] = status.accounts;
  await suite.evm.setBalance(account.evm, wei(ETH));
  await suite.evm.mint(account.evm, wei(TOKENS));
  const tokens = [{ network: 'sepolia', address: token, symbol: SYMBOL, decimals: 18 }];
  fs.writeFileSync(path.join(driver.home, 'settings.json'), JSON.stringify({ tokens }, null, 2));
  return {
    driver,
    mount,
    async stop() {
      await closeDriver(driver);
      fs.rmSync(parent, { recursive: true, force: true });
    },
  };
}

async function sharedWallet() {
  if (!shared) shared = await longWallet();
  return shared;
}

// Where a test puts the stick's folder to pull the stick.
function aside(mount) {
  return `${mount}-away`;
}

// The end of a test that pulls the stick: the stick back in place, the page
// closed, and once the service sees the stick again the wallet unlocked again
// for the tests that send.
async function stickBack({ driver, mount }, p) {
  const away = aside(mount);
  if (fs.existsSync(away)) fs.renameSync(away, mount);
  await p.close();
  // The stick watch looks once a second; a loaded machine may take longer.
  for (const started = Date.now(); !(await driver.invoke('get_status')).usb_present;) {
    assert.ok(Date.now() - started < PATIENCE, `the service does not see the stick back after ${PATIENCE} ms`);
    await new Promise((r) => setTimeout(r, 200));
  }
  await driver.invoke('unlock', { password: PASSWORD });
}

// The page on Sepolia with its balances loaded from the node.
async function open(driver, viewport) {
  const p = await suite.open(driver, { storage: { 'brisvane.network': 'sepolia' }, reducedMotion: 'reduce', viewport });
  await until(p.page, () => ui.wallet.assets.length > 0 && !document.querySelector('#assets tr.is-loading'));
  await p.page.evaluate(() => document.fonts.ready);
  return p;
}

function quiet(page) {
  return page.evaluate(() => document.getElementById('toast').classList.remove('is-on'));
}

// What must hold in every view, run in the page (tests/ui/support/layout_check.js).
const LAYOUT_CHECK = fs.readFileSync(path.join(__dirname, '..', 'support', 'layout_check.js'), 'utf8');
const inspect = `${LAYOUT_CHECK}\n({ problems: layoutProblems() })`;

// The big balance: its text, its lines, its size, and whether it stays inside its column.
function balanceLook(page) {
  return page.evaluate(() => {
    const node = document.getElementById('account-balance');
    const cs = getComputedStyle(node);
    const range = document.createRange();
    range.selectNodeContents(node);
    const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    const text = range.getBoundingClientRect();
    const column = node.parentElement.getBoundingClientRect();
    return {
      text: node.textContent,
      lines,
      fontSize: parseFloat(cs.fontSize),
      width: Math.round(text.width * 10) / 10,
      column: Math.round(column.width * 10) / 10,
      inside: text.left >= column.left - 0.5 && text.right <= column.right + 0.5,
    };
  });
}

test('balances, the big balance and the send form with a 16-character symbol and 18 decimals: whole or ending in "…", never scrolling sideways', { timeout: 2 * SLOW }, namingMissing(async () => {
  const { driver } = await sharedWallet();
  const problems = [];
  for (const viewport of SIZES) {
    const size = `${viewport.width}x${viewport.height}`;
    const p = await open(driver, viewport);
    const { page } = p;
    try {
      assert.deepEqual(await page.evaluate(() => ui.wallet.assets.map((a) => [a.symbol, a.amount, Boolean(a.error)])),
        [['ETH', ETH, false], [SYMBOL, TOKENS, false]]);
      // Where a contract is shortened the whole address is its cell's tooltip.
      const contracts = await page.evaluate(() => [...document.querySelectorAll('#assets tr')]
        .map((tr) => [tr.cells[0].textContent, tr.cells[2].textContent, tr.cells[2].getAttribute('title')]));
      const wantContracts = [['ETH', 'native', null], [SYMBOL, `${token.slice(0, 6)}…${token.slice(-4)}`, token]];
      if (JSON.stringify(contracts) !== JSON.stringify(wantContracts)) {
        problems.push(`${size}: the contract cells read ${JSON.stringify(contracts)}, not ${JSON.stringify(wantContracts)}`);
      }
      await quiet(page);
      const views = [
        ['assets', async () => page.click('.tabs [data-tab="assets"]')],
        ['send-eth', async () => {
          await page.click('.tabs [data-tab="send"]');
          await page.selectOption('#send-asset', '');
          await page.fill('#send-to', FRIEND);
          await page.click('#amount-max');
        }],
        ['send-token-max', async () => {
          await page.selectOption('#send-asset', token);
          await page.click('#amount-max');
          // The unit may end in "…" in the box; its whole text stays in the page and in its tooltip.
          const unit = await page.evaluate(() => {
            const node = document.getElementById('amount-unit');
            return [document.getElementById('send-amount').value, node.textContent, node.title];
          });
          if (JSON.stringify(unit) !== JSON.stringify([TOKENS, SYMBOL, SYMBOL])) {
            problems.push(`${size}: the amount, unit and its tooltip read ${JSON.stringify(unit)}`);
          }
        }],
      ];
      for (const [view, show] of views) {
        await show();
        await quiet(page);
        await inEachTheme(page, async (name) => {
          const label = `${size} ${view} ${name}`;
          const seen = await page.evaluate(inspect);
          problems.push(...seen.problems.map((x) => `${label}: ${x}`));
          const balance = await balanceLook(page);
          if (balance.lines !== 1 || !balance.inside) {
            problems.push(`${label}: the balance "${balance.text}" takes ${balance.lines} lines, ` +
              `${balance.width} px in a column of ${balance.column} (${balance.fontSize} px type)`);
          }
          await snapshot(page, `long-${view}-${size}-${name}.png`);
        });
      }
      assert.deepEqual(p.problems, []);
    } finally {
      await p.close();
    }
  }
  assert.deepEqual(problems, []);
}));

// The top bar's parts as painted: each text whole (no line cut at the side or
// the bottom), the Lock button whole inside the bar and the window.
function topBar(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (n) => n.getClientRects().length > 0;
    const whole = (n) => {
      const range = document.createRange();
      range.selectNodeContents(n);
      const text = range.getBoundingClientRect();
      const box = n.getBoundingClientRect();
      return n.scrollWidth <= n.clientWidth && n.scrollHeight <= n.clientHeight &&
        text.right <= box.right + 0.01 && text.bottom <= box.bottom + 0.01;
    };
    const bar = document.querySelector('.topbar').getBoundingClientRect();
    const lock = $('lock-btn');
    const l = lock.getBoundingClientRect();
    const where = $('port-where');
    const range = document.createRange();
    range.selectNodeContents(where);
    return {
      state: { text: $('port-state').textContent, whole: whole($('port-state')) },
      where: {
        text: where.textContent,
        whole: whole(where),
        lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size,
        width: Math.round(where.getBoundingClientRect().width * 10) / 10,
        need: Math.round(range.getBoundingClientRect().width * 10) / 10,
      },
      lock: shown(lock) ? {
        text: lock.textContent,
        whole: lock.scrollWidth <= lock.clientWidth && l.left >= bar.left && l.right <= bar.right + 0.01 &&
          l.right <= innerWidth && l.top >= bar.top && l.bottom <= bar.bottom + 0.01,
        width: Math.round(l.width * 10) / 10,
      } : null,
    };
  });
}

test('the top bar at 640 x 560: its instruction, stick line and Lock button whole in every lock state, in both themes', { timeout: 2 * SLOW }, namingMissing(async () => {
  const wallet = await sharedWallet();
  const { driver, mount } = wallet;
  const away = aside(mount);
  const p = await open(driver, SMALLEST);
  const { page } = p;
  const problems = [];
  // Each lock state as the page reaches it, in its own theme and the other.
  const look = async (state, want) => {
    await quiet(page);
    await inEachTheme(page, async (name) => {
      const label = `${state} ${name}`;
      const bar = await topBar(page);
      const seen = await page.evaluate(inspect);
      problems.push(...seen.problems.map((x) => `${label}: ${x}`));
      assert.deepEqual([bar.state.text, bar.where.text, bar.lock && bar.lock.text], want, label);
      if (!bar.state.whole) problems.push(`${label}: "${bar.state.text}" is cut`);
      if (!bar.where.whole) problems.push(`${label}: "${bar.where.text}" is cut (${bar.where.need} px of text, ${bar.where.width} px wide)`);
      if (bar.lock && !bar.lock.whole) problems.push(`${label}: the Lock button is cut (${bar.lock.width} px)`);
      await snapshot(page, `long-topbar-${state}-640x560-${name}.png`);
    });
  };
  try {
    await look('unlocked', ['Signing unlocked', `Stick connected · ${STICK}`, 'Lock']);
    await page.click('#lock-btn');
    await until(page, () => document.documentElement.dataset.lock === 'locked' && !document.getElementById('unlock-form').hidden);
    await look('locked-present', ['Signing locked', `Stick connected · ${STICK}`, null]);
    fs.renameSync(mount, away);
    await until(page, () => document.getElementById('port').dataset.usb === 'absent');
    await look('locked-absent', ['Signing locked', 'Plug in your stick to unlock', null]);
    assert.deepEqual(p.problems, []);
  } finally {
    await stickBack(wallet, p);
  }
  assert.deepEqual(problems, []);
}));

// The toast once it is fully shown: its text, style, rendered colours and
// their contrast, read in the same look that sees it shown, however short its
// time on a slow machine.
async function toastLook(page, text) {
  const shown = await page.waitForFunction((x) => {
    const t = document.getElementById('toast');
    const cs = getComputedStyle(t);
    if (t.textContent !== x || !t.classList.contains('is-on') || cs.opacity !== '1') return null;
    return {
      err: t.classList.contains('is-err'), colour: cs.color, background: cs.backgroundColor,
      page: getComputedStyle(document.body).backgroundColor, theme: document.documentElement.dataset.lock,
    };
  }, text, { timeout: PATIENCE, polling: 50 });
  const got = await shown.jsonValue();
  const behind = over(channels(got.background), channels(got.page));
  const ratio = contrast(over(channels(got.colour), behind), behind);
  return { ...got, ratio: Math.round(ratio * 100) / 100 };
}

test('every toast is readable in both themes: its text at least 4.5 : 1 against its background, from the rendered colours', { timeout: 2 * SLOW }, namingMissing(async () => {
  const wallet = await sharedWallet();
  const { driver, mount } = wallet;
  const away = aside(mount);
  const p = await open(driver, SMALLEST);
  const { page } = p;
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.server.origin });
  const seen = [];
  // The service's own words for the page's last failed command of that name.
  const refusal = async (command) => {
    await until(page, (c) => window.__replies.some((r) => r.command === c && r.err), command);
    return page.evaluate((c) => window.__replies.filter((r) => r.command === c && r.err).at(-1).err, command);
  };
  const shot = async (name, text) => {
    const look = await toastLook(page, text);
    seen.push({ name, text, ...look });
    await snapshot(page, `long-toast-${name}.png`);
  };
  try {
    // Paper, unlocked: the fee note (a plain toast) and the service refusing a send (an error).
    await page.click('.tabs [data-tab="send"]');
    await page.selectOption('#send-asset', '');
    await page.click('#amount-max');
    await shot('paper-plain', 'The network fee is paid from this amount too. Leave a little behind.');
    await page.fill('#send-to', FRIEND);
    // The whole balance leaves nothing for the fee: the service refuses it.
    await page.click('#review-btn');
    await shot('paper-error', await refusal('prepare_send'));

    // Night: the stick pulled while unlocked (an error), a wrong password
    // (an error) and a copied address (a plain toast).
    fs.renameSync(mount, away);
    await shot('night-stick-removed', 'Stick removed. Signing locked.');
    fs.renameSync(away, mount);
    await until(page, () => !document.getElementById('unlock-form').hidden);
    await page.fill('#unlock-pw', 'not the password');
    await page.press('#unlock-pw', 'Enter');
    await shot('night-error', await refusal('unlock'));
    await page.click('#address');
    await shot('night-plain', 'Address copied');
    assert.deepEqual(p.problems, []);
  } finally {
    await stickBack(wallet, p);
  }
  assert.deepEqual(seen.map((s) => [s.name, s.theme, s.err]), [
    ['paper-plain', 'unlocked', false], ['paper-error', 'unlocked', true], ['night-stick-removed', 'locked', true],
    ['night-error', 'locked', true], ['night-plain', 'locked', false],
  ]);
  const unreadable = seen.filter((s) => s.ratio < 4.5).map((s) => `${s.name} "${s.text}": ${s.colour} on ${s.background}, ${s.ratio} : 1`);
  assert.deepEqual(unreadable, []);
}));

test('after a real send at 640 x 560 the sent line is in view, whole, "Sent ·" and the hash on one line', { timeout: 2 * SLOW }, namingMissing(async () => {
  const { driver } = await sharedWallet();
  const p = await open(driver, SMALLEST);
  const { page } = p;
  try {
    await page.click('.tabs [data-tab="send"]');
    await page.selectOption('#send-asset', token);
    await page.fill('#send-to', FRIEND);
    await page.click('#amount-max');
    await page.click('#review-btn');
    await until(page, () => !document.getElementById('sheet').hidden);
    assert.equal(await page.textContent('#sheet-title'), `${TOKENS} ${SYMBOL}`);
    await quiet(page);
    await snapshotThemes(page, 'long-sheet-640x560');

    await page.click('#confirm-btn');
    await until(page, () => !document.getElementById('sent').hidden);
    const text = await page.textContent('#sent');
    const hash = text.replace(/^Sent · /, '');
    assert.match(hash, /^0x[0-9a-f]{64}$/);
    assert.equal((await suite.evm.call('eth_getTransactionReceipt', [hash])).status, '0x1');
    await quiet(page);
    const problems = [];
    await inEachTheme(page, async (name) => {
      const sent = await page.evaluate(() => {
        const node = document.getElementById('sent');
        const panel = node.closest('.sheet-panel');
        const text = node.firstChild;
        const at = (from, to) => {
          const range = document.createRange();
          range.setStart(text, from);
          range.setEnd(text, to);
          return range.getBoundingClientRect();
        };
        const whole = node.getBoundingClientRect();
        const view = panel.getBoundingClientRect();
        const label = at(0, 6); // "Sent ·"
        const first = at(7, 8); // the hash's first character
        const lines = document.createRange();
        lines.selectNodeContents(node);
        return {
          inView: whole.top >= Math.max(view.top + panel.clientTop, 0) - 0.5 &&
            whole.bottom <= Math.min(view.top + panel.clientTop + panel.clientHeight, innerHeight) + 0.5,
          sameLine: Math.round(label.top) === Math.round(first.top),
          lines: new Set([...lines.getClientRects()].map((r) => Math.round(r.top))).size,
          top: Math.round(whole.top), bottom: Math.round(whole.bottom),
          panel: [Math.round(view.top), Math.round(view.bottom)],
          focus: document.activeElement && document.activeElement.id,
        };
      });
      if (!sent.inView) problems.push(`${name}: the sent line (${sent.top}..${sent.bottom}) is not in the panel's view ${sent.panel}`);
      if (!sent.sameLine) problems.push(`${name}: "Sent ·" ends its line, the hash starts the next`);
      if (sent.lines !== 1) problems.push(`${name}: the sent line takes ${sent.lines} lines`);
      assert.equal(sent.focus, 'cancel-btn');
      const seen = await page.evaluate(inspect);
      problems.push(...seen.problems.map((x) => `${name}: ${x}`));
      await snapshot(page, `long-sent-640x560-${name}.png`);
    });
    assert.deepEqual(problems, []);
    await page.click('#cancel-btn');
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
}));
