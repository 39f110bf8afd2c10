'use strict';
// The page against the real service: the stand-in bridge forwards every
// command to the window-less driver and every "wallet-state" event back.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { snapshot, toastMark, toastSeen, toastsSince, until } = require('../support/page');
const { browserHarness, namingMissing, createWallet, PASSWORD } = require('../support/harness');

const SLOW = 120000; // key derivation at the service's own cost

const suite = browserHarness();

function pageState(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      lock: document.documentElement.dataset.lock,
      setup: !$('setup').hidden,
      wallet: !$('wallet').hidden,
      usb: $('port').dataset.usb,
      portState: $('port-state').textContent,
      unlockForm: !$('unlock-form').hidden,
      lockBtn: !$('lock-btn').hidden,
      lockline: $('lockline').textContent,
    };
  });
}

// Puts a prepared send on show, as the review sheet does.
function openReview(page) {
  return page.evaluate(() => {
    ui.send.pendingId = 4242;
    document.getElementById('sheet').hidden = false;
  });
}

// The sheet closed without a "cancel_send": the service dropped the pending send itself.
function reviewClosedQuietly(page) {
  return page.evaluate(() => ({
    hidden: document.getElementById('sheet').hidden,
    pendingId: ui.send.pendingId,
    cancelled: window.__calls.includes('cancel_send'),
  }));
}

async function settledTheme(page, colour) {
  await until(page, (c) => getComputedStyle(document.body).backgroundColor === c, colour);
}

test('a service failure reaches the error toast unchanged and stops the caller', namingMissing(async () => {
  await suite.withDriver(async (driver) => {
    const direct = await driver.request('no_such_command', {});
    assert.equal(direct.err, 'command no_such_command not found');
    const p = await suite.open(driver);
    try {
      await until(p.page, () => window.__replies.length > 0);
      const mark = await toastMark(p.page);
      const got = await p.page.evaluate(() => call('no_such_command', {}).then(() => 'resolved', (e) => e));
      assert.equal(got, direct.err);
      assert.deepEqual(await toastSeen(p.page, direct.err, mark), { err: true });
      assert.deepEqual(await p.csp(), []);
    } finally {
      await p.close();
    }
  });
}));

test('start without a wallet: the network list, then the setup screen', namingMissing(async () => {
  await suite.withDriver(async (driver) => {
    const networks = await driver.invoke('get_networks');
    const p = await suite.open(driver, { storage: {} });
    try {
      await until(p.page, () => !document.getElementById('setup').hidden);
      const got = await p.page.evaluate(() => ({
        options: [...document.getElementById('network').options].map((o) => [o.value, o.text]),
        value: document.getElementById('network').value,
        calls: window.__calls.slice(),
        uiNetworks: ui.networks.length,
      }));
      assert.deepEqual(got.options, networks.map((n) => [n.id, n.name]));
      assert.equal(got.value, 'ethereum');
      // The setup screen asks for the drives as soon as it shows.
      assert.deepEqual(got.calls, ['get_networks', 'get_status', 'list_volumes']);
      assert.equal(got.uiNetworks, networks.length);
      const state = await pageState(p.page);
      assert.equal(state.lock, 'locked');
      assert.equal(state.setup, true);
      assert.equal(state.wallet, false);
      assert.deepEqual(await p.csp(), []);
      assert.deepEqual(p.problems, []);
    } finally {
      await p.close();
    }
  });
}));

test('the stored network is used when listed, else the first listed one, and changes are stored', { timeout: 2 * SLOW }, namingMissing(async () => {
  await suite.withDriver(async (driver) => {
    await createWallet(driver);
    const networks = await driver.invoke('get_networks');
    const cases = [
      { stored: 'solana', want: 'solana', after: 'solana' },
      { stored: 'retired-network', want: networks[0].id, after: 'retired-network' },
      { stored: undefined, want: 'ethereum', after: null },
    ];
    for (const c of cases) {
      const p = await suite.open(driver, { storage: c.stored === undefined ? {} : { 'brisvane.network': c.stored } });
      try {
        await until(p.page, () => window.__calls.includes('get_status'));
        const got = await p.page.evaluate(() => [
          document.getElementById('network').value, ui.network, localStorage.getItem('brisvane.network'),
        ]);
        assert.deepEqual(got, [c.want, c.want, c.after], String(c.stored));
      } finally {
        await p.close();
      }
    }
    const p = await suite.open(driver, { storage: {} });
    try {
      await until(p.page, () => !document.getElementById('wallet').hidden);
      const other = networks.find((n) => n.id !== 'ethereum').id;
      await p.page.selectOption('#network', other);
      const got = await p.page.evaluate(() => [ui.network, localStorage.getItem('brisvane.network')]);
      assert.deepEqual(got, [other, other]);
    } finally {
      await p.close();
    }
  });
}));

test('unlock and lock: the form, the failure shake, the light theme while armed', { timeout: 4 * SLOW }, namingMissing(async () => {
  await suite.withDriver(async (driver) => {
    await createWallet(driver);
    const p = await suite.open(driver, { reducedMotion: 'reduce' });
    const { page } = p;
    try {
      await until(page, () => !document.getElementById('wallet').hidden);
      const locked = await pageState(page);
      assert.deepEqual(locked, {
        lock: 'locked', setup: false, wallet: true, usb: 'present', portState: 'Signing locked',
        unlockForm: true, lockBtn: false, lockline: locked.lockline,
      });
      assert.match(locked.lockline, / is connected\. Enter your password to unlock signing\. Balances are always visible\.$/);
      await settledTheme(page, 'rgb(17, 18, 20)');
      await snapshot(page, 'wallet-locked.png');

      // A wrong password: the field turns red, the form shakes, the service's words are shown.
      let mark = await toastMark(page);
      await page.fill('#unlock-pw', 'not the password');
      await page.press('#unlock-pw', 'Enter');
      await until(page, () => window.__replies.some((r) => r.command === 'unlock'), undefined, SLOW);
      await until(page, () => document.getElementById('unlock-pw').getAttribute('aria-invalid') === 'true');
      const refusal = await page.evaluate(() => window.__replies.find((r) => r.command === 'unlock').err);
      assert.ok(refusal, 'a wrong password was accepted');
      assert.deepEqual(await toastSeen(page, refusal, mark), { err: true });
      assert.equal(await page.evaluate(() => document.getElementById('unlock-form').classList.contains('is-shake')), true);
      assert.equal(await page.inputValue('#unlock-pw'), 'not the password');
      assert.equal((await pageState(page)).lock, 'locked');

      // The right password, through the button.
      mark = await toastMark(page);
      await page.fill('#unlock-pw', PASSWORD);
      await page.click('#unlock-form button');
      await until(page, () => document.documentElement.dataset.lock === 'unlocked', undefined, SLOW);
      assert.deepEqual(await toastSeen(page, 'Unlocked. Pulling the stick out locks it again.', mark, SLOW), { err: false });
      assert.equal(await page.inputValue('#unlock-pw'), '');
      assert.equal(await page.getAttribute('#unlock-pw', 'aria-invalid'), null);
      const unlocked = await pageState(page);
      assert.equal(unlocked.portState, 'Signing unlocked');
      assert.equal(unlocked.unlockForm, false);
      assert.equal(unlocked.lockBtn, true);
      assert.match(unlocked.lockline, /^Signing is unlocked while .+ stays plugged in\. The window turns light while your key is armed\.$/);
      await settledTheme(page, 'rgb(228, 228, 225)');
      await snapshot(page, 'wallet-unlocked.png');

      // The sheet covers the window, so the button is pressed from the script.
      await openReview(page);
      await page.evaluate(() => document.getElementById('lock-btn').click());
      await until(page, () => document.documentElement.dataset.lock === 'locked');
      assert.deepEqual(await reviewClosedQuietly(page), { hidden: true, pendingId: null, cancelled: false });
      const relocked = await pageState(page);
      assert.equal(relocked.lockBtn, false);
      assert.equal(relocked.unlockForm, true);
      await settledTheme(page, 'rgb(17, 18, 20)');
      assert.deepEqual(await p.csp(), []);
    } finally {
      await p.close();
    }
  });
}));

test('pulling the stick locks signing and says so; putting it back re-renders quietly', { timeout: 4 * SLOW }, namingMissing(async () => {
  await suite.withDriver(async (driver) => {
    await createWallet(driver);
    await driver.invoke('unlock', { password: PASSWORD });
    const p = await suite.open(driver, { reducedMotion: 'reduce' });
    const { page } = p;
    const away = driver.mount + '-away';
    try {
      await until(page, () => document.documentElement.dataset.lock === 'unlocked');
      await openReview(page);

      const mark = await toastMark(page);
      fs.renameSync(driver.mount, away);
      await until(page, () => document.documentElement.dataset.lock === 'locked');
      assert.deepEqual(await toastSeen(page, 'Stick removed. Signing locked.', mark), { err: true });
      const pulled = await pageState(page);
      assert.deepEqual(pulled, {
        lock: 'locked', setup: false, wallet: true, usb: 'absent', portState: 'Signing locked', unlockForm: false,
        lockBtn: false, lockline: 'Signing is locked. Brisvane signs only while your stick is plugged in.',
      });
      assert.deepEqual(await reviewClosedQuietly(page), { hidden: true, pendingId: null, cancelled: false });
      await settledTheme(page, 'rgb(17, 18, 20)');
      await snapshot(page, 'wallet-stick-removed.png');

      // Back in while locked: the page follows without a word.
      await page.evaluate(() => {
        document.getElementById('toast').classList.remove('is-on');
        window.__eventsBefore = window.__events;
      });
      const quiet = await toastMark(page);
      fs.renameSync(away, driver.mount);
      await until(page, () => document.getElementById('port').dataset.usb === 'present');
      const back = await page.evaluate(() => ({
        events: window.__events - window.__eventsBefore,
        unlockForm: !document.getElementById('unlock-form').hidden,
      }));
      assert.ok(back.events >= 1);
      assert.deepEqual(await toastsSince(page, quiet), []);
      assert.equal(back.unlockForm, true);
    } finally {
      if (fs.existsSync(away)) fs.renameSync(away, driver.mount);
      await p.close();
    }
  });
}));
