'use strict';
// The frame's layout as a person sees it: a busy button keeps its place and
// shows its ellipsis right after the label, and the frame stays whole and
// readable from the window's full size down to its smallest, 640 x 560.
// The network list and the start come from the real service (driver); the
// lock states are put on the page as the refresh renders them.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { snapshot, showStatus, until } = require('../support/page');
const { browserHarness, namingMissing } = require('../support/harness');

const suite = browserHarness();

const FULL = { width: 920, height: 800 };
const SMALLEST = { width: 640, height: 560 };

const MOUNT = '/media/user/BRISVANE';
const STATES = {
  'locked-present': { has_vault: true, unlocked: false, usb_present: true, usb_mount: MOUNT, accounts: [] },
  'locked-absent': { has_vault: true, unlocked: false, usb_present: false, usb_mount: null, accounts: [] },
  unlocked: { has_vault: true, unlocked: true, usb_present: true, usb_mount: MOUNT, accounts: [] },
};

// The started page (networks from the service) showing the wallet in a lock state.
function wallet(viewport, status, fn) {
  return suite.withDriver(async (driver) => {
    const p = await suite.open(driver, { viewport, reducedMotion: 'reduce' });
    try {
      await until(p.page, () => window.__replies.some((r) => r.command === 'get_status'));
      await p.page.evaluate(() => document.fonts.ready);
      await showStatus(p.page, status);
      return await fn(p.page);
    } finally {
      await p.close();
    }
  });
}

// Boxes of the frame's parts, in CSS pixels.
function boxes(page, selectors) {
  return page.evaluate((list) => Object.fromEntries(list.map((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return [s, [r.x, r.y, r.width, r.height].map((v) => Math.round(v * 100) / 100)];
  })), selectors);
}

// The columns of the button, relative to its left edge, where something other
// than its background is painted, read from a screenshot of the button; and
// where its label's text ends.
async function ink(page, selector) {
  const box = await page.evaluate((s) => {
    const b = document.querySelector(s);
    const r = b.getBoundingClientRect();
    const text = [...b.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    const range = document.createRange();
    range.selectNodeContents(text);
    const t = range.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height, textLeft: t.left - r.x, textRight: t.right - r.x };
  }, selector);
  const png = await page.screenshot({ clip: { x: box.x, y: box.y, width: box.width, height: box.height } });
  const columns = await page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(image, 0, 0);
    const { width, height } = canvas;
    const px = ctx.getImageData(0, 0, width, height).data;
    const at = (x, y) => px.slice((y * width + x) * 4, (y * width + x) * 4 + 3);
    // The background: inside the border, in the left padding, half way down.
    const bg = at(3, Math.floor(height / 2));
    const out = [];
    for (let x = 2; x < width - 2; x++) {
      for (let y = 3; y < height - 3; y++) {
        const c = at(x, y);
        if (Math.abs(c[0] - bg[0]) + Math.abs(c[1] - bg[1]) + Math.abs(c[2] - bg[2]) > 60) {
          out.push(x);
          break;
        }
      }
    }
    return out;
  }, png.toString('base64'));
  return { ...box, columns };
}

function ellipsisAfterLabel(name, seen) {
  const after = seen.columns.filter((x) => x > seen.textRight + 0.5);
  assert.ok(after.length > 0, `${name}: no ellipsis after the label`);
  const first = Math.min(...after);
  const last = Math.max(...after);
  assert.ok(first - seen.textRight <= 3,
    `${name}: the ellipsis starts ${Math.round(first - seen.textRight)} px after the label`);
  assert.ok(last - first >= 6, `${name}: the ellipsis is cut (${last - first + 1} px wide)`);
  assert.ok(last <= seen.width - 3, `${name}: the ellipsis runs into the border`);
}

const FRAME = ['#unlock-form button', '#unlock-form', '#unlock-pw', '#lockline', '.lockbar', '.tabs', '.topbar'];

test('unlocking keeps the frame in place while its button shows the ellipsis right after the label', namingMissing(async () => {
  for (const viewport of [FULL, SMALLEST]) {
    const size = `${viewport.width} x ${viewport.height}`;
    await wallet(viewport, STATES['locked-present'], async (page) => {
      const idle = await boxes(page, FRAME);
      // The unlock waits on the service until the test lets it fail.
      await page.evaluate(() => {
        const bridge = window.shellBridge;
        const plain = bridge.invoke;
        bridge.invoke = (command, args) => (command === 'unlock'
          ? new Promise((_, reject) => { window.__failUnlock = () => reject('Wrong password or wrong stick.'); })
          : plain.call(bridge, command, args));
        document.getElementById('unlock-pw').value = 'some password';
        document.getElementById('unlock-form').requestSubmit();
      });
      await until(page, () => document.querySelector('#unlock-form button').classList.contains('is-busy'));
      const busy = await boxes(page, FRAME);
      assert.deepEqual(busy, idle, `${size}: the frame moved while unlocking`);
      ellipsisAfterLabel(`${size} Unlock signing`, await ink(page, '#unlock-form button'));
      await snapshot(page, `busy-unlock-${viewport.width}x${viewport.height}.png`);

      await page.evaluate(() => window.__failUnlock());
      await until(page, () => !document.querySelector('#unlock-form button').classList.contains('is-busy'));
      await page.evaluate(() => document.getElementById('unlock-form').classList.remove('is-shake'));
      assert.deepEqual(await boxes(page, FRAME), idle, `${size}: the frame moved after the unlock`);
    });
  }
}));

test('the add-account button keeps its square while busy, the ellipsis inside it', namingMissing(async () => {
  await wallet(SMALLEST, STATES.unlocked, async (page) => {
    const parts = ['.add-account button', '.add-account input', '.rail'];
    const idle = await boxes(page, parts);
    await page.evaluate(() => {
      busy(document.querySelector('.add-account button'), () => new Promise((resolve) => { window.__done = resolve; }));
    });
    assert.deepEqual(await boxes(page, parts), idle, 'the add-account row moved');
    ellipsisAfterLabel('+', await ink(page, '.add-account button'));
    await page.evaluate(() => window.__done());
  });
}));

// What must hold in a window of any allowed size.
async function frameHolds(page, maxLines) {
  return page.evaluate((maxLines) => {
    const $ = (s) => document.querySelector(s);
    const rect = (n) => n.getBoundingClientRect();
    const shown = (n) => n && n.getClientRects().length > 0;
    const main = $('.main');
    const mainBox = rect(main);
    const right = mainBox.left + main.clientLeft + main.clientWidth;
    const problems = [];
    const overflow = (name, n) => {
      if (n.scrollWidth > n.clientWidth) problems.push(`${name} scrolls sideways (${n.scrollWidth} > ${n.clientWidth})`);
    };
    overflow('the page', document.documentElement);
    overflow('the body', document.body);
    overflow('the main column', main);
    overflow('the top bar', $('.topbar'));
    overflow('the lock bar', $('.lockbar'));

    // Every control of the frame whole inside the window and its column.
    const controls = ['#network', '#port', '#lock-btn', '#unlock-pw', '#unlock-form button', '#connect-stick', '.tabs',
      '.add-account input', '.add-account button'];
    for (const s of controls) {
      const n = $(s);
      if (!shown(n)) continue;
      const r = rect(n);
      const inRail = n.closest('.rail');
      const limit = inRail ? rect(inRail).right : right;
      if (r.left < 0 || r.top < 0 || r.right > Math.min(limit, innerWidth) + 0.5 || r.bottom > innerHeight) {
        problems.push(`${s} not whole in view: ${Math.round(r.left)}..${Math.round(r.right)} of ${Math.round(limit)}`);
      }
      if (n.tagName === 'BUTTON' && n.scrollWidth > n.clientWidth) problems.push(`${s}: its label is cut`);
    }
    // The top bar's parts side by side, none over another.
    const bar = ['#network', '#port', '#lock-btn'].map($).filter(shown).map(rect);
    for (let i = 1; i < bar.length; i++) {
      if (bar[i].left < bar[i - 1].right) problems.push('the top bar\'s parts overlap');
    }
    // The stick indicator's state line whole; the selected network's name whole.
    const state = $('#port-state');
    if (state.scrollWidth > state.clientWidth || rect(state).height > parseFloat(getComputedStyle(state).lineHeight) * 1.5) {
      problems.push('the stick indicator\'s state is cut or wrapped');
    }
    const select = $('#network');
    const cs = getComputedStyle(select);
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    const need = ctx.measureText(select.selectedOptions[0].textContent).width +
      parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight);
    if (need > select.clientWidth + 0.5) problems.push(`the network "${select.value}" does not fit its select`);

    // The lock sentence no taller than it may be.
    const line = $('#lockline');
    const lines = Math.round(rect(line).height / parseFloat(getComputedStyle(line).lineHeight));
    if (lines > maxLines) problems.push(`the lock sentence takes ${lines} lines`);
    return { problems, lines, options: select.options.length };
  }, maxLines);
}

test('the frame stays whole and readable from the full window down to 640 x 560', namingMissing(async () => {
  // At full size the sentence sits beside the unlock form on up to three
  // lines; in a narrow window the form moves under it and it takes two at most.
  const sizes = [[FULL, 3], [{ width: 800, height: 700 }, 2], [{ width: 720, height: 600 }, 2], [SMALLEST, 2]];
  for (const [viewport, maxLines] of sizes) {
    for (const [name, status] of Object.entries(STATES)) {
      const label = `${viewport.width} x ${viewport.height} ${name}`;
      await wallet(viewport, status, async (page) => {
        const got = await frameHolds(page, maxLines);
        assert.deepEqual(got.problems, [], label);
        assert.ok(got.lines >= 1, label);
        assert.equal(got.options, 11, `${label}: the service's networks are in the select`);
        if (viewport !== FULL && name !== 'locked-absent') {
          await page.evaluate(() => document.getElementById('toast').classList.remove('is-on'));
          await snapshot(page, `frame-${viewport.width}x${viewport.height}-${name}.png`);
        }
      });
    }
  }
}));
