'use strict';
// The theme change as it is painted, frame by frame: every colour of the page
// moves with the six fading tokens, and with reduced motion the whole page
// lands on the new theme in the very next frame. No service is needed.
//
// How many frames a browser paints during a 0.45 s fade is the machine's
// business (a loaded one may paint none), so the moments inside the fade are
// also looked at by holding the fade and setting its time: the same page, the
// same transitions, at moments the test chooses.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { showStatus, until } = require('../support/page');
const { browserHarness } = require('../support/harness');
const { channels, contrast } = require('../support/colours');

const suite = browserHarness();

const LOCKED = { has_vault: true, unlocked: false, usb_present: true, usb_mount: '/media/user/KEY', accounts: [] };
const UNLOCKED = { ...LOCKED, unlocked: true };

// Both directions: locking brings the "Unlock signing" button, unlocking the
// "Lock" and "+" buttons.
const CHANGES = [
  { name: 'unlock', from: LOCKED, to: UNLOCKED },
  { name: 'lock', from: UNLOCKED, to: LOCKED },
];

// The page in the wallet view with a status rendered as the refresh renders it,
// the fade of the first rendering run out.
async function walletAt(options, status) {
  const p = await suite.open(null, options);
  await p.page.waitForLoadState('load');
  await until(p.page, () => window.__calls.length > 0);
  await p.page.evaluate(() => document.getElementById('toast').classList.remove('is-on'));
  await showStatus(p.page, status);
  await until(p.page, () => document.getAnimations().length === 0 ||
    document.getAnimations().every((a) => a.effect.getTiming().iterations === Infinity));
  return p;
}

// Two computed colours alike within rounding. A colour in another space (an
// element's own colour transition paints in oklab) is not its token's colour.
function sameColour(a, b) {
  if (a === b) return true;
  let x;
  let y;
  try {
    x = channels(a);
    y = channels(b);
  } catch {
    return false;
  }
  return x.every((v, i) => Math.abs(v - y[i]) <= 1.5);
}

test('locking and unlocking move every colour with the fading tokens, button labels included', async () => {
  for (const change of CHANGES) {
    const p = await walletAt({ reducedMotion: 'no-preference' }, change.from);
    try {
      const record = await p.page.evaluate((to) => new Promise((resolve) => {
        const rootEl = document.documentElement;
        const css = (node, prop) => getComputedStyle(node)[prop];
        const token = (name) => getComputedStyle(rootEl).getPropertyValue(name).trim();
        const where = (node) => (node === rootEl ? 'html'
          : node.tagName.toLowerCase() + (node.id ? `#${node.id}` : '') + (node.className ? `.${node.className}` : ''));
        const seen = new Set();
        const transitions = [];
        const frames = [];

        ui.status = to;
        rootEl.dataset.lock = to.unlocked ? 'unlocked' : 'locked';
        renderPort();

        const sample = () => {
          const now = document.timeline.currentTime;
          for (const a of document.getAnimations()) {
            if (!(a instanceof CSSTransition) || seen.has(a)) continue;
            seen.add(a);
          }
          // Each label against what lies behind it, with the tokens it is drawn with.
          const unlockBtn = document.querySelector('#unlock-form button');
          const labels = {
            'Unlock signing': { el: unlockBtn, ink: '--bg', behind: css(unlockBtn, 'backgroundColor') },
            Lock: { el: document.getElementById('lock-btn'), ink: '--fg', behind: css(document.querySelector('.topbar'), 'backgroundColor') },
            '+': { el: document.querySelector('.add-account button'), ink: '--fg', behind: css(document.body, 'backgroundColor') },
          };
          const frame = { at: now, labels: {} };
          for (const [name, l] of Object.entries(labels)) {
            if (l.el.getClientRects().length === 0) continue;
            frame.labels[name] = { colour: css(l.el, 'color'), token: token(l.ink), behind: l.behind };
          }
          frames.push(frame);
          if (frames.length > 1 && now - frames[0].at > 1000) {
            // Read once they have run: a transition has no start time while pending.
            for (const a of seen) {
              const timing = a.effect.getTiming();
              transitions.push({
                target: where(a.effect.target) + (a.effect.pseudoElement || ''),
                property: a.transitionProperty,
                start: a.startTime,
                duration: timing.duration,
                easing: timing.easing,
              });
            }
            resolve({ transitions, frames });
          } else {
            requestAnimationFrame(sample);
          }
        };
        requestAnimationFrame(sample);
      }), change.to);

      const tokens = record.transitions.filter((t) => t.target === 'html');
      assert.deepEqual(tokens.map((t) => t.property).sort(),
        ['--accent', '--bg', '--fg', '--line', '--muted', '--raise'], change.name);
      const { start, duration, easing } = tokens[0];

      // Frame by frame: each label is drawn in its token's colour of that
      // frame, and once the fade has run its labels are readable.
      const end = start + duration;
      let checked = 0;
      for (const frame of record.frames) {
        for (const [name, l] of Object.entries(frame.labels)) {
          const ms = Math.round(frame.at - start);
          assert.ok(sameColour(l.colour, l.token),
            `${change.name}: "${name}" is ${l.colour} at ${ms} ms while its token is ${l.token}`);
          if (frame.at > end + 20) {
            assert.ok(contrast(channels(l.colour), channels(l.behind)) >= 4.5,
              `${change.name}: "${name}" unreadable at ${ms} ms: ${l.colour} on ${l.behind}`);
          }
          checked++;
        }
      }

      // What the change starts: the six tokens on the root and the logo
      // marks' filter, all at one moment, for 0.45 s on the out curve.
      assert.equal(duration, 450, change.name);
      assert.equal(easing, 'cubic-bezier(0.16, 1, 0.3, 1)', change.name);
      const others = record.transitions.filter((t) => t.target !== 'html' &&
        !(t.target === 'img' && t.property === 'filter'));
      assert.deepEqual(others, [], `${change.name}: elements transition colours of their own`);
      for (const t of record.transitions) {
        assert.deepEqual([t.start, t.duration, t.easing], [start, duration, easing],
          `${change.name}: ${t.target} ${t.property} runs on its own timing`);
      }

      const names = new Set(record.frames.flatMap((f) => Object.keys(f.labels)));
      assert.deepEqual([...names].sort(), change.to.unlocked ? ['+', 'Lock'] : ['Unlock signing'], change.name);
      assert.ok(checked > 0);
    } finally {
      await p.close();
    }
  }
});

test('held at moments through the fade, each label is drawn in its token of that moment', async () => {
  for (const change of CHANGES) {
    const p = await walletAt({ reducedMotion: 'no-preference' }, change.from);
    try {
      const held = await p.page.evaluate((to) => {
        const rootEl = document.documentElement;
        const css = (node, prop) => getComputedStyle(node)[prop];
        const token = (name) => getComputedStyle(rootEl).getPropertyValue(name).trim();
        const labels = {
          'Unlock signing': [document.querySelector('#unlock-form button'), '--bg'],
          Lock: [document.getElementById('lock-btn'), '--fg'],
          '+': [document.querySelector('.add-account button'), '--fg'],
        };

        ui.status = to;
        rootEl.dataset.lock = to.unlocked ? 'unlocked' : 'locked';
        renderPort();
        // Reading the animations brings the style up to date: the change's
        // transitions exist from here, every one of them held.
        const fades = document.getAnimations().filter((a) => a instanceof CSSTransition);
        for (const a of fades) a.pause();
        const length = Math.max(0, ...fades.map((a) => a.effect.getComputedTiming().endTime));
        const moments = [];
        for (let i = 0; i <= 20; i++) {
          const at = (length * i) / 20;
          for (const a of fades) a.currentTime = at;
          const moment = { at, fg: token('--fg'), labels: {} };
          for (const [name, [el, ink]] of Object.entries(labels)) {
            if (el.getClientRects().length === 0) continue;
            moment.labels[name] = { colour: css(el, 'color'), token: token(ink) };
          }
          moments.push(moment);
        }
        for (const a of fades) a.finish();
        return { fades: fades.length, length, moments };
      }, change.to);

      assert.ok(held.fades >= 6, `${change.name}: ${held.fades} transitions started`);
      assert.equal(held.length, 450, change.name);
      let checked = 0;
      for (const moment of held.moments) {
        for (const [name, l] of Object.entries(moment.labels)) {
          assert.ok(sameColour(l.colour, l.token),
            `${change.name}: "${name}" is ${l.colour} at ${moment.at} ms while its token is ${l.token}`);
          checked++;
        }
      }
      assert.equal(checked, held.moments.length * (change.to.unlocked ? 2 : 1), change.name);
      // The moments are inside a fade, not two themes: the ink moves through
      // colours between the first and the last.
      const inks = new Set(held.moments.map((m) => m.fg));
      assert.ok(inks.size >= 10, `${change.name}: the ink takes only ${[...inks].join(', ')}`);
    } finally {
      await p.close();
    }
  }
});

test('with reduced motion the theme changes whole in the very next frame', async () => {
  for (const change of CHANGES) {
    const p = await walletAt({ reducedMotion: 'reduce' }, change.from);
    try {
      const got = await p.page.evaluate((to) => new Promise((resolve) => {
        // The review sheet is open too: its panel must flip with the rest.
        const sheet = document.getElementById('sheet');
        sheet.hidden = false;
        sheet.append(el('div', { class: 'sheet-panel' }, el('p', null, 'Review')));

        const props = ['color', 'backgroundColor', 'borderTopColor', 'borderRightColor', 'borderBottomColor',
          'borderLeftColor', 'outlineColor', 'textDecorationColor', 'caretColor', 'boxShadow', 'backgroundImage',
          'filter', 'colorScheme'];
        const nodes = [document.documentElement, ...document.querySelectorAll('body, body *')]
          .filter((node) => !node.closest('#unsupported, #setup, script'));
        const name = (node, i) => `${i}:${node.tagName.toLowerCase()}${node.id ? `#${node.id}` : ''}` +
          (typeof node.className === 'string' && node.className ? `.${node.className}` : '');
        const paint = () => {
          const out = {};
          nodes.forEach((node, i) => {
            for (const pseudo of [null, '::before', '::after']) {
              const cs = getComputedStyle(node, pseudo);
              if (pseudo && cs.content === 'none') continue;
              for (const prop of props) out[`${name(node, i)}${pseudo || ''} ${prop}`] = cs[prop];
            }
          });
          out.body = getComputedStyle(document.body).backgroundColor;
          return out;
        };

        ui.status = to;
        document.documentElement.dataset.lock = to.unlocked ? 'unlocked' : 'locked';
        renderPort();
        requestAnimationFrame(() => {
          const next = paint();
          setTimeout(() => requestAnimationFrame(() => resolve({ next, settled: paint() })), 400);
        });
      }), change.to);

      const late = Object.keys(got.settled).filter((k) => got.next[k] !== got.settled[k])
        .map((k) => `${k}: ${got.next[k]} -> ${got.settled[k]}`);
      assert.deepEqual(late, [], `${change.name}: not yet in the new theme one frame after the change`);
      assert.ok(Object.keys(got.settled).length > 500, 'the page was sampled');
      // And it is the new theme.
      const body = got.settled.body;
      assert.equal(body, change.to.unlocked ? 'rgb(228, 228, 225)' : 'rgb(17, 18, 20)', change.name);
    } finally {
      await p.close();
    }
  }
});
