'use strict';
// The setup flow in Chromium against the real service (driver): choosing the
// stick, a new phrase shown and checked, a typed recovery phrase, importing
// the vault of a paired stick, the password step, and every toast on the way.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { assetText, snapshotThemes, toastMark, toastSeen, until, PATIENCE } = require('../support/page');
const { Driver } = require('../support/driver');
const { browserHarness, namingMissing, createWallet, PASSWORD } = require('../support/harness');
const { abandonAbout } = require('../support/vectors');

const SLOW = 120000; // key derivation at the service's own cost
const ABANDON = abandonAbout.phrase;
const ABANDON_EVM = abandonAbout.account(0).evm;

const suite = browserHarness();

function open(driver, options = {}) {
  return suite.open(driver, { storage: {}, reducedMotion: 'reduce', ...options });
}

// Keeps the arguments of the named commands in window.__sent (passwords left out).
function recordArgs(page, commands) {
  return page.evaluate((names) => {
    window.__sent = [];
    const through = shellBridge.invoke.bind(shellBridge);
    shellBridge.invoke = (command, args) => {
      if (names.includes(command)) {
        const kept = { ...args };
        delete kept.password;
        window.__sent.push({ command, args: kept });
      }
      return through(command, args);
    };
  }, commands);
}

// Runs `action` and waits for the toast it brings: `text`, shown as an error
// or not. The page keeps a record of every toast shown, so a toast is seen
// however short its time.
async function toastSays(page, action, text, err) {
  const mark = await toastMark(page);
  await action();
  assert.deepEqual(await toastSeen(page, text, mark, SLOW), { err });
  // Off the page again, as the pictures that follow expect.
  await page.evaluate(() => {
    const t = document.getElementById('toast');
    t.textContent = '';
    t.classList.remove('is-on', 'is-err');
  });
}

function setupState(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (node) => Boolean(node) && !node.hidden && node.getClientRects().length > 0;
    return {
      step: ui.setup.step,
      mode: ui.setup.mode,
      current: [...document.querySelectorAll('#setup [data-step]')].map((s) => s.getAttribute('aria-current')),
      done: [...document.querySelectorAll('#setup [data-step]')].map((s) => s.classList.contains('is-done')),
      panes: [...document.querySelectorAll('#setup [data-pane]')].map((p) => shown(p)),
      tabs: [$('tab-create').getAttribute('aria-selected'), $('tab-recover').getAttribute('aria-selected')],
      step2: $('step2-label').textContent,
      createLabel: $('create-btn').textContent,
      create: shown($('create-phrase')),
      recover: shown($('recover-phrase')),
      phase: [...document.querySelectorAll('#create-phrase [data-phase]')].filter(shown).map((p) => p.dataset.phase),
    };
  });
}

function volumesState(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      cards: [...document.querySelectorAll('#volumes .volume')].map((b) => ({
        role: b.getAttribute('role'),
        checked: b.getAttribute('aria-checked'),
        name: b.querySelector('.volume-name').textContent,
        mount: b.querySelector('.volume-mount').textContent,
        tag: b.querySelector('.volume-tag').textContent,
      })),
      empty: $('volumes').querySelector('.volumes-empty')?.textContent ?? null,
      continueDisabled: $('to-2').disabled,
      explain: $('explain-mount').textContent,
      paired: !$('paired-note').hidden,
      mount: ui.setup.mount,
    };
  });
}

function shownWords(page) {
  return page.evaluate(() => [...document.querySelectorAll('#phrase li')].map((li) => li.textContent));
}

async function chooseStick(page) {
  await until(page, () => document.querySelectorAll('#volumes .volume').length > 0);
  await page.click('#volumes .volume');
  await until(page, () => !document.getElementById('to-2').disabled);
}

async function typeBack(page, words, positions, fields) {
  for (const [i, value] of fields.entries()) {
    await page.fill(`#cw${i + 1}`, value(words[positions[i]]));
    await page.press(`#cw${i + 1}`, 'Tab');
  }
}

test('the setup markup has every element, text and start state', async () => {
  const p = await suite.open(null);
  try {
    const doc = await p.page.evaluate((html) => {
      const d = new DOMParser().parseFromString(html, 'text/html');
      const $ = (id) => d.getElementById(id);
      const text = (node) => (node ? node.textContent.replace(/\s+/g, ' ').trim() : null);
      const attrs = (node, ...names) => Object.fromEntries(names.map((n) => [n, node ? node.getAttribute(n) : null]));
      const labelOf = (id) => text(d.querySelector(`label[for="${id}"]`));
      const buttons = (sel) => [...d.querySelectorAll(sel)].map((b) => ({ text: text(b), id: b.id || null, back: b.getAttribute('data-back'), type: b.type, disabled: b.disabled }));
      return {
        head: {
          brand: text(d.querySelector('#setup .setup-head .brand')),
          switch: attrs(d.querySelector('#setup .setup-head [role=tablist]'), 'aria-label'),
          tabs: [...d.querySelectorAll('#setup .setup-head [role=tab]')].map((b) => [b.id, text(b), b.getAttribute('aria-selected')]),
        },
        steps: {
          label: d.querySelector('#setup .steps').getAttribute('aria-label'),
          items: [...d.querySelectorAll('#setup .steps [data-step]')].map((s) => [s.dataset.step, text(s.querySelector('.step-num')), text(s.querySelector('.step-name'))]),
          step2: $('step2-label').closest('[data-step]').dataset.step,
        },
        panes: [...d.querySelectorAll('#setup [data-pane]')].map((p) => [p.dataset.pane, p.hidden]),
        pane1: {
          h1: text(d.querySelector('[data-pane="1"] h1')),
          lede: text(d.querySelector('[data-pane="1"] .lede')),
          volumes: attrs($('volumes'), 'role', 'aria-label'),
          paired: { hidden: $('paired-note').hidden, role: $('paired-note').getAttribute('role'), title: text($('paired-note').querySelector('.paired-title')), text: text($('paired-note').querySelector('.paired-title + p')) },
          pairedButtons: buttons('#paired-note button'),
          hint: $('paired-hint') ? text($('paired-hint')) : null,
          file: { ...attrs($('import-file'), 'type', 'accept'), hidden: $('import-file').hidden, inNote: $('paired-note').contains($('import-file')) },
          buttons: buttons('[data-pane="1"] .pane-main > .actions button'),
          aside: {
            label: d.querySelector('[data-pane="1"] aside').getAttribute('aria-label'),
            small: text(d.querySelector('[data-pane="1"] aside .label')),
            path: d.querySelector('[data-pane="1"] aside .explain-path').innerHTML,
            mount: text($('explain-mount')),
            list: [...d.querySelectorAll('[data-pane="1"] aside dt')].map((dt) => [text(dt), text(dt.nextElementSibling)]),
            note: text(d.querySelector('[data-pane="1"] aside > .hint')),
          },
        },
        show: {
          hidden: d.querySelector('[data-phase="show"]').hidden,
          h1: text(d.querySelector('[data-phase="show"] h1')),
          lede: text(d.querySelector('[data-phase="show"] .lede')),
          bar: text(d.querySelector('[data-phase="show"] .phrase-bar .label')),
          length: attrs(d.querySelector('[data-phase="show"] [role=radiogroup]'), 'aria-label'),
          lengths: [...d.querySelectorAll('[data-words]')].map((b) => [b.dataset.words, text(b), b.getAttribute('role'), b.getAttribute('aria-checked')]),
          phrase: $('phrase').tagName,
          wrote: { type: $('wrote-it').type, label: text($('wrote-it').closest('label')), checked: $('wrote-it').checked },
          buttons: buttons('[data-phase="show"] .actions button'),
        },
        check: {
          hidden: d.querySelector('[data-phase="check"]').hidden,
          h1: text(d.querySelector('[data-phase="check"] h1')),
          lede: text(d.querySelector('[data-phase="check"] .lede')),
          fields: ['cw1', 'cw2'].map((id) => ({
            label: labelOf(id), bold: $(id + '-n').tagName, ...attrs($(id), 'autocomplete', 'spellcheck', 'class'),
            msg: attrs($(id + '-msg'), 'aria-live'),
          })),
          buttons: buttons('[data-phase="check"] .actions button'),
        },
        recover: {
          hidden: $('recover-phrase').hidden,
          h1: text(d.querySelector('#recover-phrase h1')),
          lede: text(d.querySelector('#recover-phrase .lede')),
          label: labelOf('recover-input'),
          input: { tag: $('recover-input').tagName, ...attrs($('recover-input'), 'rows', 'autocomplete', 'spellcheck') },
          buttons: buttons('#recover-phrase .actions button'),
        },
        pane3: {
          h1: text(d.querySelector('[data-pane="3"] h1')),
          lede: text(d.querySelector('[data-pane="3"] .lede')),
          fields: ['pw1', 'pw2'].map((id) => ({ label: labelOf(id), ...attrs($(id), 'type', 'autocomplete') })),
          buttons: buttons('[data-pane="3"] .actions button'),
        },
      };
    }, assetText(suite.root, 'index.html'));

    assert.deepEqual(doc.head, {
      brand: 'Brisvane',
      switch: { 'aria-label': 'Setup mode' },
      tabs: [['tab-create', 'New wallet', 'true'], ['tab-recover', 'Recover', 'false']],
    });
    assert.deepEqual(doc.steps, {
      label: 'Setup steps',
      items: [['1', '01', 'Stick'], ['2', '02', 'Phrase'], ['3', '03', 'Password']],
      step2: '2',
    });
    assert.deepEqual(doc.panes, [['1', false], ['2', true], ['3', true]]);
    assert.deepEqual(doc.pane1, {
      h1: 'Pick the stick that will be your key.',
      lede: 'Any USB drive works. Brisvane writes one small file to it and leaves everything else alone.',
      volumes: { role: 'radiogroup', 'aria-label': 'USB drives' },
      paired: {
        hidden: true, role: 'status', title: 'This stick is already paired.',
        text: 'It holds the key for a wallet set up on another computer or browser. The wallet itself stays where it was made, so open it here one of two ways.',
      },
      pairedButtons: [
        { text: 'Import wallet file', id: 'paired-import', back: null, type: 'button', disabled: false },
        { text: 'Use recovery phrase', id: 'paired-recover', back: null, type: 'button', disabled: false },
      ],
      hint: '',
      file: { type: 'file', accept: '.json,application/json', hidden: true, inNote: true },
      buttons: [
        { text: 'Continue', id: 'to-2', back: null, type: 'button', disabled: true },
        { text: 'Refresh drives', id: 'refresh-volumes', back: null, type: 'button', disabled: false },
      ],
      aside: {
        label: 'What gets written to the stick',
        small: 'Written to the stick',
        path: '<span id="explain-mount">/Volumes/…</span>/.brisvane/<br>&lt;wallet id&gt;.json',
        mount: '/Volumes/…',
        list: [
          ['Contents', '32 random bytes and the wallet id'],
          ['Size', 'About 150 bytes'],
          ['Not on the stick', 'Your phrase, your keys, your coins'],
        ],
        note: 'You can keep using the stick for files. Formatting it erases the key; your recovery phrase still restores everything.',
      },
    });
    assert.deepEqual(doc.show, {
      hidden: false,
      h1: 'Write these words on paper.',
      lede: 'This phrase is your wallet. The stick is only the lock. Anyone with these words controls your funds. Do not screenshot or photograph them, and never type them into a website.',
      bar: 'Your recovery phrase',
      length: { 'aria-label': 'Phrase length' },
      lengths: [['12', '12 words', 'radio', 'true'], ['24', '24 words', 'radio', 'false']],
      phrase: 'OL',
      wrote: { type: 'checkbox', label: 'I wrote all the words down, in order', checked: false },
      buttons: [
        { text: 'Continue', id: 'to-check', back: null, type: 'button', disabled: true },
        { text: 'Back', id: null, back: '1', type: 'button', disabled: false },
      ],
    });
    const checkField = (id) => ({ label: 'Word', bold: 'B', autocomplete: 'off', spellcheck: 'false', class: 'data', msg: { 'aria-live': 'polite' } });
    assert.deepEqual(doc.check, {
      hidden: true,
      h1: 'Check your paper.',
      lede: 'The words are hidden now. Type the two words asked for, from what you wrote down.',
      fields: [checkField('cw1'), checkField('cw2')],
      buttons: [
        { text: 'Continue', id: 'to-3', back: null, type: 'button', disabled: false },
        { text: 'Show the words again', id: 'back-show', back: null, type: 'button', disabled: false },
      ],
    });
    assert.deepEqual(doc.recover, {
      hidden: true,
      h1: 'Enter your recovery phrase.',
      lede: '12 or 24 words, separated by spaces. It will be paired with a new stick and a new password. Your addresses stay the same.',
      label: 'Recovery phrase',
      input: { tag: 'TEXTAREA', rows: '3', autocomplete: 'off', spellcheck: 'false' },
      buttons: [
        { text: 'Continue', id: 'to-3-recover', back: null, type: 'button', disabled: false },
        { text: 'Back', id: null, back: '1', type: 'button', disabled: false },
      ],
    });
    assert.deepEqual(doc.pane3, {
      h1: 'Set a password.',
      lede: 'It works together with the stick. Neither one opens the wallet alone. At least 8 characters.',
      fields: [
        { label: 'Password', type: 'password', autocomplete: 'new-password' },
        { label: 'Repeat password', type: 'password', autocomplete: 'new-password' },
      ],
      buttons: [
        { text: 'Create wallet and pair stick', id: 'create-btn', back: null, type: 'submit', disabled: false },
        { text: 'Back', id: null, back: '2', type: 'button', disabled: false },
      ],
    });
  } finally {
    await p.close();
  }
});

test('a new wallet through the screens: the words shown, two asked back, a wrong word refused', { timeout: 3 * SLOW }, namingMissing(async () => {
  await suite.withDriver({}, async (driver) => {
    const p = await open(driver);
    const { page } = p;
    try {
      await until(page, () => document.querySelectorAll('#volumes .volume').length > 0);
      assert.deepEqual(await setupState(page), {
        step: 1, mode: 'create', current: ['step', null, null], done: [false, false, false], panes: [true, false, false],
        tabs: ['true', 'false'], step2: 'Phrase', createLabel: 'Create wallet and pair stick', create: false, recover: false, phase: [],
      });
      const before = await volumesState(page);
      assert.deepEqual(before.cards, [{ role: 'radio', checked: 'false', name: 'TEST-MOUNT', mount: driver.mount, tag: 'No key yet' }]);
      assert.deepEqual({ ...before, cards: null }, {
        cards: null, empty: null, continueDisabled: true, explain: '/Volumes/YOUR-STICK', paired: false, mount: null,
      });
      await snapshotThemes(page, 'setup-stick');

      // Step 1: the stick.
      await chooseStick(page);
      const chosen = await volumesState(page);
      assert.equal(chosen.cards[0].checked, 'true');
      assert.deepEqual([chosen.continueDisabled, chosen.explain, chosen.paired, chosen.mount], [false, driver.mount, false, driver.mount]);
      await snapshotThemes(page, 'setup-stick-chosen');

      // Step 2: a new phrase of 12 words, then 24, then 12 again.
      await page.click('#to-2');
      await until(page, () => document.querySelectorAll('#phrase li').length === 12);
      const shown = await setupState(page);
      assert.deepEqual([shown.step, shown.current, shown.done, shown.panes, shown.create, shown.recover, shown.phase],
        [2, [null, 'step', null], [true, false, false], [false, true, false], true, false, ['show']]);
      const twelve = await shownWords(page);
      const numbers = await page.evaluate(() => [...document.querySelectorAll('#phrase li')].map((li) => getComputedStyle(li, '::before').content));
      // Numbered by the stylesheet, not by text in the items.
      assert.deepEqual(numbers, twelve.map(() => 'counter(word, decimal-leading-zero)'));
      assert.ok(twelve.every((w) => /^[a-z]+$/.test(w)), twelve.join(' '));
      assert.equal(await page.evaluate(() => ui.setup.phrase), twelve.join(' '));
      await snapshotThemes(page, 'setup-phrase-12');

      await page.click('[data-words="24"]');
      await until(page, () => document.querySelectorAll('#phrase li').length === 24);
      const lengths = () => page.evaluate(() => [...document.querySelectorAll('[data-words]')].map((b) => b.getAttribute('aria-checked')));
      assert.deepEqual(await lengths(), ['false', 'true']);
      const twentyFour = await shownWords(page);
      await snapshotThemes(page, 'setup-phrase-24');
      // The box is unticked by every new phrase.
      await page.check('#wrote-it');
      await page.click('[data-words="12"]');
      await until(page, () => document.querySelectorAll('#phrase li').length === 12);
      assert.deepEqual(await lengths(), ['true', 'false']);
      const words = await shownWords(page);
      assert.notDeepEqual(words, twelve);
      assert.notDeepEqual(words, twentyFour.slice(0, 12));
      assert.deepEqual(await page.evaluate(() => [document.getElementById('wrote-it').checked, document.getElementById('to-check').disabled]), [false, true]);

      const positions = await page.evaluate(() => ui.setup.confirm.slice());
      assert.ok(positions[0] < positions[1] && positions[0] >= 0 && positions[1] < 12, String(positions));
      assert.deepEqual(await page.evaluate(() => [document.getElementById('cw1-n').textContent, document.getElementById('cw2-n').textContent]),
        positions.map((x) => String(x + 1)));

      // Ticking the box is what allows going on.
      await page.check('#wrote-it');
      assert.equal(await page.isDisabled('#to-check'), false);
      await page.uncheck('#wrote-it');
      assert.equal(await page.isDisabled('#to-check'), true);
      await page.check('#wrote-it');
      await page.click('#to-check');
      assert.deepEqual((await setupState(page)).phase, ['check']);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'cw1');

      // A wrong word is refused; the right one typed with capitals and spaces matches.
      await typeBack(page, words, positions, [() => 'wrong', (w) => `  ${w.toUpperCase()} `]);
      const marks = () => page.evaluate(() => ['cw1', 'cw2'].map((id) => ({
        invalid: document.getElementById(id).getAttribute('aria-invalid'),
        msg: document.getElementById(id + '-msg').textContent,
        err: document.getElementById(id + '-msg').classList.contains('is-err-text'),
      })));
      assert.deepEqual(await marks(), [
        { invalid: 'true', msg: `That is not word ${positions[0] + 1}`, err: true },
        { invalid: 'false', msg: 'Matches', err: false },
      ]);
      const colours = await page.evaluate(() => [getComputedStyle(document.getElementById('cw1-msg')).color, getComputedStyle(document.getElementById('cw1')).borderTopColor]);
      assert.deepEqual(colours, ['rgb(255, 138, 122)', 'rgb(255, 138, 122)']);
      await toastSays(page, () => page.click('#to-3'), 'Those words do not match your phrase. Check your paper.', true);
      assert.equal((await setupState(page)).step, 2);
      await page.fill('#cw1', 'wrong');
      await page.click('#to-3');
      await snapshotThemes(page, 'setup-check-refused');

      // Back to the words: the same phrase and positions; the fields start empty again.
      await page.click('#back-show');
      assert.deepEqual((await setupState(page)).phase, ['show']);
      assert.deepEqual(await shownWords(page), words);
      await page.click('#to-check');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('cw1').value, document.getElementById('cw2').value]), ['', '']);
      assert.deepEqual(await page.evaluate(() => ui.setup.confirm.slice()), positions);
      // An empty field counts as a mismatch.
      await page.fill('#cw2', words[positions[1]]);
      await toastSays(page, () => page.click('#to-3'), 'Those words do not match your phrase. Check your paper.', true);
      await typeBack(page, words, positions, [(w) => `${w[0].toUpperCase()}${w.slice(1)} `, (w) => w]);
      await page.click('#to-3');
      await until(page, () => ui.setup.step === 3);
      const third = await setupState(page);
      assert.deepEqual([third.current, third.done, third.panes], [[null, null, 'step'], [true, true, false], [false, false, true]]);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'pw1');

      // Step 3: the password's checks, then the wallet.
      await page.fill('#pw1', 'seven77');
      await toastSays(page, () => page.click('#create-btn'), 'Use at least 8 characters.', true);
      assert.equal(await page.getAttribute('#pw1', 'aria-invalid'), 'true');
      await page.fill('#pw1', PASSWORD);
      await page.fill('#pw2', PASSWORD + '!');
      await toastSays(page, () => page.click('#create-btn'), 'The passwords do not match.', true);
      assert.equal(await page.getAttribute('#pw2', 'aria-invalid'), 'true');
      await page.click('#create-btn');
      await snapshotThemes(page, 'setup-password-refused');
      assert.ok(!(await page.evaluate(() => window.__calls.includes('create_wallet'))));

      await recordArgs(page, ['create_wallet']);
      await page.fill('#pw2', PASSWORD);
      await toastSays(page, () => page.press('#pw2', 'Enter'), 'Wallet created and paired. Keep your phrase safe.', false);
      await until(page, () => !document.getElementById('wallet').hidden);
      const after = await page.evaluate(() => ({
        setup: document.getElementById('setup').hidden,
        phrase: ui.setup.phrase,
        list: document.querySelectorAll('#phrase li').length,
        fields: ['pw1', 'pw2', 'recover-input'].map((id) => document.getElementById(id).value),
        sent: window.__sent,
        balances: window.__calls.filter((c) => c === 'get_balances').length,
      }));
      assert.deepEqual(after, {
        setup: true, phrase: null, list: 0, fields: ['', '', ''],
        sent: [{ command: 'create_wallet', args: { phrase: words.join(' '), mount: driver.mount, recover: false } }],
        balances: 1,
      });

      // The words shown are the wallet's: the same words restore the same accounts elsewhere.
      const status = await driver.invoke('get_status');
      assert.equal(status.has_vault, true);
      assert.equal(status.unlocked, false);
      const keys = fs.readdirSync(path.join(driver.mount, '.brisvane'));
      assert.equal(keys.length, 1);
      await suite.withDriver({}, async (other) => {
        const restored = await other.invoke('create_wallet', { phrase: words.join(' '), password: PASSWORD, mount: other.mount, recover: false });
        assert.deepEqual(restored.accounts.map((a) => [a.evm, a.sol]), status.accounts.map((a) => [a.evm, a.sol]));
      });
      assert.deepEqual(await p.csp(), []);
      assert.deepEqual(p.problems, []);
    } finally {
      await p.close();
    }
  });
}));

test('a recovery phrase typed with odd spacing is counted, sent as typed and restores its accounts', { timeout: 2 * SLOW }, namingMissing(async () => {
  await suite.withDriver({}, async (driver) => {
    const p = await open(driver);
    const { page } = p;
    try {
      await chooseStick(page);
      await page.click('#tab-recover');
      const recover = await setupState(page);
      assert.deepEqual([recover.step, recover.mode, recover.tabs, recover.step2, recover.createLabel],
        [1, 'recover', ['false', 'true'], 'Recovery phrase', 'Restore wallet and pair stick']);
      await page.click('#to-2');
      await until(page, () => ui.setup.step === 2);
      const second = await setupState(page);
      assert.deepEqual([second.create, second.recover], [false, true]);
      assert.ok(!(await page.evaluate(() => window.__calls.includes('generate_phrase'))), 'no phrase is generated for a recovery');

      await page.fill('#recover-input', ABANDON.split(' ').slice(1).join(' '));
      await toastSays(page, () => page.click('#to-3-recover'), 'A recovery phrase has 12 or 24 words. This one has 11.', true);
      await page.fill('#recover-input', '');
      await toastSays(page, () => page.click('#to-3-recover'), 'A recovery phrase has 12 or 24 words. This one has 0.', true);
      assert.equal((await setupState(page)).step, 2);

      const typed = '  ' + ABANDON.toUpperCase().split(' ').map((w, i) => (i % 3 === 2 ? w + '\n\n' : w + '   ')).join('') + '\t';
      await page.fill('#recover-input', typed);
      await snapshotThemes(page, 'setup-recover');
      await page.click('#to-3-recover');
      await until(page, () => ui.setup.step === 3);
      assert.equal(await page.textContent('#create-btn'), 'Restore wallet and pair stick');
      await snapshotThemes(page, 'setup-password');

      await recordArgs(page, ['create_wallet']);
      await page.fill('#pw1', PASSWORD);
      await page.fill('#pw2', PASSWORD);
      await toastSays(page, () => page.click('#create-btn'), 'Wallet restored and paired.', false);
      await until(page, () => !document.getElementById('wallet').hidden);
      assert.deepEqual(await page.evaluate(() => window.__sent), [
        { command: 'create_wallet', args: { phrase: typed, mount: driver.mount, recover: true } },
      ]);
      assert.equal(await page.evaluate(() => document.getElementById('recover-input').value), '');
      assert.equal((await driver.invoke('get_status')).accounts[0].evm, ABANDON_EVM);
    } finally {
      await p.close();
    }
  });
}));

test('switching to a new wallet on the password step leads back to the phrase: no wallet from an unchecked phrase', { timeout: SLOW }, namingMissing(async () => {
  await suite.withDriver({}, async (driver) => {
    const p = await open(driver);
    const { page } = p;
    try {
      await chooseStick(page);
      await page.click('#tab-recover');
      await page.click('#to-2');
      await page.fill('#recover-input', ABANDON);
      await page.click('#to-3-recover');
      await until(page, () => ui.setup.step === 3);
      await page.click('#tab-create');
      const switched = await setupState(page);
      assert.deepEqual([switched.step, switched.mode, switched.createLabel, switched.step2], [3, 'create', 'Create wallet and pair stick', 'Phrase']);
      await page.fill('#pw1', PASSWORD);
      await page.fill('#pw2', PASSWORD);
      // The step back says why.
      await toastSays(page, () => page.click('#create-btn'), 'Write down the new phrase and check two of its words first.', true);
      await until(page, () => ui.setup.step === 2 && document.querySelectorAll('#phrase li').length === 12);
      const state = await setupState(page);
      assert.deepEqual([state.phase, state.create], [['show'], true]);
      assert.ok(!(await page.evaluate(() => window.__calls.includes('create_wallet'))));
      assert.equal((await driver.invoke('get_status')).has_vault, false);
    } finally {
      await p.close();
    }
  });
}));

test('a drive that disappears drops the choice; no drives shows the empty line', namingMissing(async () => {
  await suite.withDriver({}, async (driver) => {
    const p = await open(driver);
    const { page } = p;
    const away = driver.mount + '-away';
    try {
      await chooseStick(page);
      fs.renameSync(driver.mount, away);
      await page.click('#refresh-volumes');
      await until(page, () => document.querySelector('#volumes .volumes-empty') !== null);
      const gone = await volumesState(page);
      assert.deepEqual(gone, {
        cards: [], empty: 'No USB drives found. Plug one in, then refresh.', continueDisabled: true,
        explain: '/Volumes/YOUR-STICK', paired: false, mount: null,
      });
      await snapshotThemes(page, 'setup-no-drives');
      fs.renameSync(away, driver.mount);
      await page.click('#refresh-volumes');
      await until(page, () => document.querySelectorAll('#volumes .volume').length === 1);
      const back = await volumesState(page);
      assert.deepEqual([back.cards[0].checked, back.continueDisabled, back.mount], ['false', true, null]);
    } finally {
      if (fs.existsSync(away)) fs.renameSync(away, driver.mount);
      await p.close();
    }
  });
}));

test('a paired stick: its note and hint, the file size limit, then the import and unlock', { timeout: 3 * SLOW }, namingMissing(async () => {
  const stick = fs.mkdtempSync(path.join(os.tmpdir(), 'brisvane-paired-stick-'));
  const files = fs.mkdtempSync(path.join(os.tmpdir(), 'brisvane-vault-files-'));
  try {
    // The wallet made on another computer, paired with this stick.
    let vault;
    const elsewhere = new Driver({ mount: stick });
    try {
      await createWallet(elsewhere, { mount: stick });
      vault = fs.readFileSync(path.join(elsewhere.home, 'vault.json'), 'utf8');
    } finally {
      await elsewhere.stop();
      fs.rmSync(elsewhere.home, { recursive: true, force: true });
    }
    const walletId = JSON.parse(vault).wallet_id;

    await suite.withDriver({ mount: stick }, async (driver) => {
      const p = await open(driver);
      const { page } = p;
      try {
        await until(page, () => document.querySelectorAll('#volumes .volume').length > 0);
        assert.equal((await volumesState(page)).cards[0].tag, 'Already paired with 1 wallet');
        await chooseStick(page);
        const paired = await page.evaluate(() => ({
          shown: !document.getElementById('paired-note').hidden,
          hint: document.getElementById('paired-hint').textContent,
          code: [...document.querySelectorAll('#paired-hint code')].map((c) => c.textContent),
        }));
        assert.deepEqual(paired, {
          shown: true,
          hint: 'From the desktop app the file is ~/Library/Application Support/brisvane/vault.json. From the web app, use Export wallet file there. Your old password keeps working.',
          code: ['~/Library/Application Support/brisvane/vault.json'],
        });
        // The aside beside the taller column keeps its own height: no empty room under its last line.
        const aside = await page.evaluate(() => {
          const node = document.querySelector('[data-pane="1"] aside');
          const box = node.getBoundingClientRect();
          const last = node.lastElementChild.getBoundingClientRect();
          const column = document.querySelector('[data-pane="1"] .pane-main').getBoundingClientRect();
          const cs = getComputedStyle(node);
          return {
            beside: box.left >= column.right && box.top === column.top,
            shorter: box.height < column.height,
            empty: Math.round(box.bottom - last.bottom - parseFloat(cs.paddingBottom) - parseFloat(cs.borderBottomWidth)),
          };
        });
        assert.deepEqual(aside, { beside: true, shorter: true, empty: 0 });
        await snapshotThemes(page, 'setup-paired');

        // "Use recovery phrase" goes on to step 2 in recover mode.
        await page.click('#paired-recover');
        await until(page, () => ui.setup.step === 2);
        const recover = await setupState(page);
        assert.deepEqual([recover.mode, recover.recover, recover.tabs], ['recover', true, ['false', 'true']]);
        await page.click('#recover-phrase [data-back="1"]');
        assert.equal((await setupState(page)).step, 1);

        // One byte over the limit is refused unread; a file that is no vault, by the service.
        const tooLarge = path.join(files, 'too-large.json');
        fs.writeFileSync(tooLarge, vault + ' '.repeat(65537 - Buffer.byteLength(vault)));
        await toastSays(page, () => page.setInputFiles('#import-file', tooLarge), 'That file is too large to be a Brisvane wallet.', true);
        assert.ok(!(await page.evaluate(() => window.__calls.includes('import_vault'))));

        const notVault = path.join(files, 'notes.json');
        fs.writeFileSync(notVault, '{"hello": "world"}');
        const refusal = await driver.request('import_vault', { json: '{"hello": "world"}' });
        assert.ok('err' in refusal);
        await toastSays(page, () => page.setInputFiles('#import-file', notVault), refusal.err, true);
        assert.equal(await page.evaluate(() => document.getElementById('import-file').value), '');
        assert.equal(await page.evaluate(() => document.getElementById('setup').hidden), false);

        // Exactly 64 KiB is read and sent.
        const atLimit = path.join(files, 'vault.json');
        fs.writeFileSync(atLimit, vault + ' '.repeat(65536 - Buffer.byteLength(vault)));
        await toastSays(page, () => page.setInputFiles('#import-file', atLimit), 'Wallet imported. Enter your password to unlock signing.', false);
        await until(page, () => !document.getElementById('wallet').hidden);
        const status = await driver.invoke('get_status');
        assert.deepEqual([status.has_vault, status.unlocked, status.usb_present], [true, false, true]);
        assert.equal(JSON.parse(fs.readFileSync(path.join(driver.home, 'vault.json'), 'utf8')).wallet_id, walletId);
        assert.ok(await page.evaluate(() => window.__calls.includes('get_balances')));

        // The stick and the old password open it here.
        await page.fill('#unlock-pw', PASSWORD);
        await page.click('#unlock-form button');
        await until(page, () => document.documentElement.dataset.lock === 'unlocked', undefined, SLOW);
        assert.deepEqual(await p.csp(), []);
        assert.deepEqual(p.problems, []);
      } finally {
        await p.close();
      }
    });
  } finally {
    fs.rmSync(stick, { recursive: true, force: true });
    fs.rmSync(files, { recursive: true, force: true });
  }
}));

test('in the web runtime the drives are chosen in the browser', namingMissing(async () => {
  await suite.withDriver({}, async (driver) => {
    const p = await open(driver, { runtime: 'web', supported: true });
    const { page } = p;
    try {
      await until(page, () => document.querySelectorAll('#volumes .volume').length > 0);
      const web = await volumesState(page);
      assert.deepEqual(web.cards.map((c) => c.mount), ['Chosen in this browser']);
      assert.equal(web.explain, 'YOUR-STICK');
      assert.equal(await page.textContent('#refresh-volumes'), 'Choose USB drive');
      await snapshotThemes(page, 'setup-stick-web');
    } finally {
      await p.close();
    }
  });
}));

test('in the smallest window the aside goes under the stick column and the words keep four columns', namingMissing(async () => {
  await suite.withDriver({}, async (driver) => {
    const p = await open(driver, { viewport: { width: 640, height: 560 } });
    const { page } = p;
    try {
      await chooseStick(page);
      const first = await page.evaluate(() => {
        const main = document.querySelector('[data-pane="1"] .pane-main').getBoundingClientRect();
        const aside = document.querySelector('[data-pane="1"] aside').getBoundingClientRect();
        const setup = document.getElementById('setup');
        return { below: aside.top >= main.bottom, overflow: setup.scrollWidth - setup.clientWidth };
      });
      assert.deepEqual(first, { below: true, overflow: 0 });
      await snapshotThemes(page, 'setup-stick-narrow');
      await page.click('#to-2');
      await page.click('[data-words="24"]');
      await until(page, () => document.querySelectorAll('#phrase li').length === 24);
      const words = await page.evaluate(() => {
        const tops = [...document.querySelectorAll('#phrase li')].map((li) => Math.round(li.getBoundingClientRect().top));
        const setup = document.getElementById('setup');
        const clipped = [...document.querySelectorAll('#phrase li')].filter((li) => li.scrollWidth > li.clientWidth).length;
        return { rows: new Set(tops).size, overflow: setup.scrollWidth - setup.clientWidth, clipped };
      });
      assert.deepEqual(words, { rows: 6, overflow: 0, clipped: 0 });
      await snapshotThemes(page, 'setup-phrase-narrow');
    } finally {
      await p.close();
    }
  });
}));

test('in the smallest window the page\'s own error toasts leave the step\'s buttons uncovered', { timeout: SLOW }, namingMissing(async () => {
  await suite.withDriver({}, async (driver) => {
    const p = await open(driver, { viewport: { width: 640, height: 560 } });
    const { page } = p;
    const covered = [];
    // The toast, once fully shown, against every button of the setup screen
    // in view: measured in the same look that sees it shown, however short
    // its time on a slow machine.
    const check = async (text) => {
      const shown = await page.waitForFunction((x) => {
        const node = document.getElementById('toast');
        if (node.textContent !== x || !node.classList.contains('is-on') || getComputedStyle(node).opacity !== '1') return null;
        const t = node.getBoundingClientRect();
        const buttons = [...document.querySelectorAll('#setup button')].filter((b) => b.getClientRects().length > 0)
          .map((b) => [b.textContent.trim(), b.getBoundingClientRect()])
          .filter(([, r]) => r.bottom > 0 && r.top < innerHeight);
        const over = buttons.filter(([, r]) => r.left < t.right && r.right > t.left && r.top < t.bottom && r.bottom > t.top)
          .map(([name, r]) => `"${name}" (${Math.round(r.top)}..${Math.round(r.bottom)})`);
        return { over, toast: [Math.round(t.top), Math.round(t.bottom)], buttons: buttons.map(([name]) => name) };
      }, text, { timeout: PATIENCE, polling: 50 });
      const got = await shown.jsonValue();
      if (got.over.length) covered.push(`"${text}" at ${got.toast.join('..')} covers ${got.over.join(', ')}`);
      return got.buttons;
    };
    try {
      await chooseStick(page);
      await page.click('#to-2');
      await until(page, () => document.querySelectorAll('#phrase li').length === 12);
      await page.click('#wrote-it');
      await page.click('#to-check');
      await page.click('#to-3');
      assert.deepEqual(await check('Those words do not match your phrase. Check your paper.'),
        ['New wallet', 'Recover', 'Continue', 'Show the words again']);
      await snapshotThemes(page, 'setup-toast-check-narrow');

      await page.click('#tab-recover');
      await page.fill('#recover-input', ABANDON.split(' ').slice(0, 2).join(' '));
      await page.click('#to-3-recover');
      assert.deepEqual(await check('A recovery phrase has 12 or 24 words. This one has 2.'),
        ['New wallet', 'Recover', 'Continue', 'Back']);
      await snapshotThemes(page, 'setup-toast-recover-narrow');

      await page.fill('#recover-input', ABANDON);
      await page.click('#to-3-recover');
      await page.fill('#pw1', 'short');
      await page.click('#create-btn');
      const buttons = ['New wallet', 'Recover', 'Restore wallet and pair stick', 'Back'];
      assert.deepEqual(await check('Use at least 8 characters.'), buttons);
      await snapshotThemes(page, 'setup-toast-password-narrow');
      await page.fill('#pw1', PASSWORD);
      await page.fill('#pw2', 'something else');
      await page.click('#create-btn');
      assert.deepEqual(await check('The passwords do not match.'), buttons);
      assert.deepEqual(covered, []);

      // Back to a new phrase from the password step: the toast over the words, not the buttons.
      await page.click('#tab-create');
      await page.fill('#pw2', PASSWORD);
      await page.click('#create-btn');
      await check('Write down the new phrase and check two of its words first.');
      await snapshotThemes(page, 'setup-toast-back-narrow');
      assert.deepEqual(covered, []);
      assert.ok(!(await page.evaluate(() => window.__calls.includes('create_wallet'))));
    } finally {
      await p.close();
    }
  });
}));

test('a busy button with a plug: the ellipsis after its label, the plug aside, the size kept', async () => {
  const p = await suite.open(null, { reducedMotion: 'reduce' });
  try {
    const got = await p.page.evaluate(() => {
      document.getElementById('setup').hidden = false;
      const button = document.getElementById('to-2');
      const look = () => {
        const box = button.getBoundingClientRect();
        return {
          size: [box.width, box.height],
          label: getComputedStyle(button.querySelector('.btn-label'), '::after').content,
          own: getComputedStyle(button, '::after').content,
          plug: getComputedStyle(button.querySelector('.plug')).visibility,
        };
      };
      const idle = look();
      button.classList.add('is-busy');
      const busy = look();
      return { idle, busy };
    });
    assert.deepEqual(got.busy, { size: got.idle.size, label: '"…"', own: 'none', plug: 'hidden' });
    assert.deepEqual({ ...got.idle, size: null }, { size: null, label: 'none', own: 'none', plug: 'visible' });
  } finally {
    await p.close();
  }
});
