'use strict';
// The page frame in Chromium under the window's content security policy:
// structure, scripts, fonts and images, the runtime choice, the shared
// helpers, the lock-state rendering and the theme. These need no service.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { assetText, snapshot, showStatus, until, CSP, PATIENCE } = require('../support/page');
const { browserHarness } = require('../support/harness');

const suite = browserHarness();
const { root } = suite;

// Opens the page without a service: every command is refused by the test's bridge.
function open(options = {}) {
  return suite.open(null, options);
}

async function settle(page) {
  await page.waitForLoadState('load');
  await until(page, () => window.__calls.length > 0 || !document.getElementById('unsupported').hidden);
}

function frameState(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).hidden && $(id).getClientRects().length > 0;
    return {
      usb: $('port').dataset.usb,
      state: $('port-state').textContent,
      where: $('port-where').textContent,
      lockline: $('lockline').textContent,
      sendLocked: $('send-locked-text').textContent,
      unlockForm: !$('unlock-form').hidden,
      connect: !$('connect-stick').hidden,
      lockBtn: !$('lock-btn').hidden,
      addAccount: !$('add-account').hidden,
      addHint: !$('add-account-hint').hidden,
      sendLock: !$('send-lock').hidden,
      visible: shown('lock-btn') === !$('lock-btn').hidden,
    };
  });
}

test('index.html has the frame structure, texts and attributes', async () => {
  const p = await open();
  try {
    const doc = await p.page.evaluate(async () => {
      const html = await (await fetch('index.html')).text();
      const d = new DOMParser().parseFromString(html, 'text/html');
      const attrs = (node) => (node ? Object.fromEntries([...node.attributes].map((a) => [a.name, a.value])) : null);
      const brand = [...d.querySelectorAll('p.brand')].map((b) => ({
        img: attrs(b.querySelector('img')),
        text: b.textContent.trim(),
        first: b.firstElementChild && b.firstElementChild.tagName,
      }));
      const label = (id) => {
        const l = d.querySelector(`label[for="${id}"]`);
        return l ? { text: l.textContent, cls: l.className } : null;
      };
      return {
        html: attrs(d.documentElement),
        charset: d.querySelector('meta[charset]')?.getAttribute('charset'),
        viewport: d.querySelector('meta[name=viewport]')?.getAttribute('content'),
        title: d.title,
        links: [...d.head.querySelectorAll('link')].map(attrs),
        body: [...d.body.children].map((n) => `${n.tagName.toLowerCase()}#${n.id || n.getAttribute('src')}`),
        hidden: ['unsupported', 'setup', 'wallet', 'sheet'].map((id) => d.getElementById(id).hidden),
        toast: { ...attrs(d.getElementById('toast')), text: d.getElementById('toast').textContent },
        scripts: [...d.scripts].map(attrs),
        styles: d.querySelectorAll('style').length,
        inlineHandlers: [...d.querySelectorAll('*')].flatMap((n) => [...n.attributes].filter((a) => a.name.startsWith('on')).map((a) => a.name)),
        brand,
        unsupported: {
          h1: d.querySelector('#unsupported h1')?.textContent,
          text: d.querySelector('#unsupported h1 + p')?.textContent,
          link: attrs(d.querySelector('#unsupported a')),
          linkText: d.querySelector('#unsupported a')?.textContent,
        },
        network: { tag: d.getElementById('network')?.tagName, label: label('network') },
        port: {
          usb: d.getElementById('port')?.getAttribute('data-usb'),
          state: d.getElementById('port-state')?.textContent,
          where: d.getElementById('port-where')?.textContent,
        },
        lockBtn: { text: d.getElementById('lock-btn')?.textContent, hidden: d.getElementById('lock-btn')?.hidden },
        lockline: d.getElementById('lockline')?.textContent,
        connect: { text: d.getElementById('connect-stick')?.textContent, hidden: d.getElementById('connect-stick')?.hidden },
        unlockForm: d.getElementById('unlock-form')?.tagName,
        pw: attrs(d.getElementById('unlock-pw')),
        pwLabel: label('unlock-pw'),
        unlockButton: d.querySelector('#unlock-form button')?.textContent,
        unlockButtonType: d.querySelector('#unlock-form button')?.type,
        topbarOrder: [...(d.getElementById('port')?.parentElement.children || [])].map((n) => n.id || n.tagName),
      };
    });

    assert.deepEqual(doc.html, { lang: 'en', 'data-lock': 'locked' });
    assert.equal(doc.charset.toLowerCase(), 'utf-8');
    assert.equal(doc.viewport, 'width=device-width, initial-scale=1');
    assert.equal(doc.title, 'Brisvane');
    assert.deepEqual(doc.links, [
      { rel: 'preload', href: 'fonts/inter-latin.woff2', as: 'font', type: 'font/woff2', crossorigin: 'anonymous' },
      { rel: 'icon', href: 'brand/favicon.png' },
      { rel: 'stylesheet', href: 'style.css' },
    ]);
    assert.deepEqual(doc.body, [
      'main#unsupported', 'main#setup', 'div#wallet', 'div#sheet', 'p#toast',
      'script#vendor/qrcode.js', 'script#app.js',
    ]);
    assert.deepEqual(doc.hidden, [true, true, true, true]);
    assert.deepEqual(doc.toast, { id: 'toast', class: 'toast', role: 'status', 'aria-live': 'polite', text: '' });
    assert.deepEqual(doc.scripts, [{ src: 'vendor/qrcode.js' }, { src: 'app.js' }]);
    assert.equal(doc.styles, 0);
    assert.deepEqual(doc.inlineHandlers, []);

    assert.equal(doc.brand.length, 3);
    for (const b of doc.brand) {
      assert.deepEqual(b, { img: { src: 'brand/logo-mark.png', width: '22', height: '22', alt: '' }, text: 'Brisvane', first: 'IMG' });
    }
    assert.deepEqual(doc.unsupported, {
      h1: 'Open this in Chrome, Edge, Brave or Arc.',
      text: "The web app reads the key on your USB drive through the browser's folder access, which Safari and Firefox don't offer yet. The desktop app works everywhere.",
      link: { class: 'btn', href: '/' },
      linkText: 'Back to the site',
    });
    assert.deepEqual(doc.network, { tag: 'SELECT', label: { text: 'Network', cls: 'vh' } });
    assert.deepEqual(doc.port, { usb: 'absent', state: 'Signing locked', where: 'Stick not connected' });
    assert.deepEqual(doc.lockBtn, { text: 'Lock', hidden: true });
    assert.equal(doc.lockline, '');
    assert.deepEqual(doc.connect, { text: 'Connect stick', hidden: true });
    assert.equal(doc.unlockForm, 'FORM');
    assert.equal(doc.pw.type, 'password');
    assert.equal(doc.pw.placeholder, 'Password');
    assert.equal(doc.pw.autocomplete, 'current-password');
    assert.deepEqual(doc.pwLabel, { text: 'Password', cls: 'vh' });
    assert.equal(doc.unlockButton, 'Unlock signing');
    assert.equal(doc.unlockButtonType, 'submit');
    assert.deepEqual(doc.topbarOrder, ['LABEL', 'network', 'port', 'lock-btn']);
  } finally {
    await p.close();
  }
});

test('the page loads under the exact policy without a violation and runs both scripts', async (t) => {
  const p = await open();
  try {
    assert.equal(p.response.headers()['content-security-policy'], CSP);
    await settle(p.page);
    const app = await p.page.evaluate(() => ({
      el: typeof el, ui: typeof ui === 'object' && ui !== null, runtime: document.documentElement.dataset.runtime,
      sheet: getComputedStyle(document.getElementById('sheet')).display,
    }));
    assert.deepEqual(app, { el: 'function', ui: true, runtime: 'desktop', sheet: 'none' });

    // The stylesheet applied: the night background on the body.
    const bg = await p.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(bg, 'rgb(17, 18, 20)');

    await t.test('vendor/qrcode.js defines its global encoder', async () => {
      // Globals that neither a blank page nor app.js's own declarations give.
      const appNames = [...assetText(root, 'app.js').matchAll(/^(?:async )?function (\w+)/gm)].map((m) => m[1]);
      const names = await p.page.evaluate(() => Object.getOwnPropertyNames(window));
      const blank = await p.page.context().newPage();
      await blank.goto('about:blank');
      const base = new Set(await blank.evaluate(() => Object.getOwnPropertyNames(window)));
      await blank.close();
      const fresh = names.filter((n) => !base.has(n) && !appNames.includes(n));
      const fns = await p.page.evaluate((list) => list.filter((n) => typeof window[n] === 'function'), fresh);
      assert.ok(fns.length >= 1, `no global function from vendor/qrcode.js (new globals: ${fresh.join(', ')})`);
    });

    assert.deepEqual(await p.csp(), []);
    assert.deepEqual(p.problems.filter((x) => !x.includes('no driver in this test')), []);
  } finally {
    await p.close();
  }
});

test('fonts load under the policy, each file for its characters', async (t) => {
  const p = await open();
  try {
    await settle(p.page);
    const faces = [
      ['fonts/inter-latin.woff2', '15px Inter', 'Brisvane'],
      ['fonts/inter-latin-ext.woff2', '15px Inter', 'ąłŁ'],
      ['fonts/roboto-mono.ttf', '12px "Roboto Mono"', '0x1234'],
      ['fonts/labs-amiga.woff', '15px "LABS Amiga"', 'BRISVANE'],
    ];
    for (const [file, font, text] of faces) {
      await t.test(file, async () => {
        const loaded = await p.page.evaluate(async ([f, s]) => {
          const list = await document.fonts.load(f, s);
          return { count: list.length, check: document.fonts.check(f, s), status: list.map((x) => x.status) };
        }, [font, text]);
        assert.ok(loaded.count >= 1, `${font} matched no face for ${text}`);
        assert.ok(loaded.check, `${font} not usable for ${text}`);
        assert.ok(loaded.status.every((s) => s === 'loaded'));
        assert.ok(suite.server.requests.includes('/' + file), `${file} was not fetched`);
      });
    }
    await t.test('Latin text does not fetch the Latin Extended file', async () => {
      const q = await open();
      try {
        await settle(q.page);
        const before = suite.server.requests.length;
        await q.page.evaluate(() => document.fonts.load('15px Inter', 'Plain Latin text'));
        assert.ok(!suite.server.requests.slice(before).includes('/fonts/inter-latin-ext.woff2'));
      } finally {
        await q.close();
      }
    });
    assert.deepEqual(await p.csp(), []);
  } finally {
    await p.close();
  }
});

test('the brand images show under the policy', async (t) => {
  const p = await open();
  try {
    await settle(p.page);
    await t.test('logo mark, 192 x 192, in all three brand lines', async () => {
      const sizes = await p.page.evaluate(async () => Promise.all([...document.querySelectorAll('.brand img')].map(async (img) => {
        await img.decode();
        return [img.naturalWidth, img.naturalHeight];
      })));
      assert.deepEqual(sizes, [[192, 192], [192, 192], [192, 192]]);
    });
    await t.test('page icon, 64 x 64', async () => {
      const size = await p.page.evaluate(async () => {
        const img = new Image();
        img.src = document.querySelector('link[rel=icon]').href;
        await img.decode();
        return [img.naturalWidth, img.naturalHeight];
      });
      assert.deepEqual(size, [64, 64]);
    });
    assert.deepEqual(await p.csp(), []);
  } finally {
    await p.close();
  }
});

test('the runtime is chosen once from what the page finds', async () => {
  const cases = [
    { name: 'shell bridge', runtime: 'desktop', want: { runtime: 'desktop', unsupported: false, calls: ['get_networks'] } },
    { name: 'web runtime', runtime: 'web', supported: true, want: { runtime: 'web', unsupported: false, calls: ['get_networks'] } },
    { name: 'web runtime without folder access', runtime: 'web', supported: false, want: { runtime: 'web', unsupported: true, calls: [] } },
    { name: 'neither', runtime: 'none', want: { runtime: 'web', unsupported: true, calls: [] } },
  ];
  for (const c of cases) {
    const p = await open({ runtime: c.runtime, supported: c.supported });
    try {
      await settle(p.page);
      const got = await p.page.evaluate(() => ({
        runtime: document.documentElement.dataset.runtime,
        unsupported: !document.getElementById('unsupported').hidden,
        calls: window.__calls.slice(),
        others: ['setup', 'wallet', 'sheet'].map((id) => document.getElementById(id).hidden),
      }));
      assert.deepEqual(got, { ...c.want, others: [true, true, true] }, c.name);
      assert.deepEqual(await p.csp(), []);
    } finally {
      await p.close();
    }
  }
});

test('a failed network list at start shows its error toast and leaves every screen hidden', async () => {
  const p = await open();
  try {
    await settle(p.page);
    await until(p.page, () => document.getElementById('toast').classList.contains('is-on'));
    const got = await p.page.evaluate(() => ({
      toast: document.getElementById('toast').textContent,
      err: document.getElementById('toast').classList.contains('is-err'),
      hidden: ['unsupported', 'setup', 'wallet', 'sheet'].map((id) => document.getElementById(id).hidden),
      calls: window.__calls.slice(),
      options: document.getElementById('network').options.length,
    }));
    assert.deepEqual(got, { toast: 'no driver in this test', err: true, hidden: [true, true, true, true], calls: ['get_networks'], options: 0 });
  } finally {
    await p.close();
  }
});

test('el builds elements and keeps outside text as text', async () => {
  const p = await open();
  try {
    await settle(p.page);
    const got = await p.page.evaluate(() => {
      let clicks = 0;
      const child = el('b', null, 'bold');
      const node = el('button', {
        class: 'btn is-busy', style: '--i: 3', onclick: () => { clicks++; },
        'data-tab': 'send', disabled: true, title: null, hidden: false, 'aria-label': undefined, tabindex: 0,
      }, '<img src=x onerror=alert(1)>', null, false, undefined, child, 'tail');
      node.disabled = false;
      node.click();
      return {
        tag: node.tagName,
        cls: node.className,
        i: node.style.getPropertyValue('--i').trim(),
        attrs: [...node.attributes].map((a) => `${a.name}=${a.value}`).sort(),
        clicks,
        nodes: [...node.childNodes].map((n) => (n.nodeType === 3 ? `text:${n.data}` : n.tagName)),
        imgs: node.querySelectorAll('img').length,
      };
    });
    assert.deepEqual(got, {
      tag: 'BUTTON',
      cls: 'btn is-busy',
      i: '3',
      attrs: ['class=btn is-busy', 'data-tab=send', 'style=--i: 3;', 'tabindex=0'],
      clicks: 1,
      nodes: ['text:<img src=x onerror=alert(1)>', 'B', 'text:tail'],
      imgs: 0,
    });
    // `disabled: true` became an empty attribute before the click test removed it.
    const flag = await p.page.evaluate(() => el('input', { disabled: true, required: true }).outerHTML);
    assert.equal(flag, '<input disabled="" required="">');
  } finally {
    await p.close();
  }
});

test('toast shows one message at a time for its full time', async () => {
  const p = await open({ beforeLoad: (page) => page.clock.install() });
  try {
    await settle(p.page);
    const state = () => p.page.evaluate(() => {
      const t = document.getElementById('toast');
      return [t.textContent, t.classList.contains('is-on'), t.classList.contains('is-err')];
    });
    // The start's failure toast is an error: wait for it, let it run out, then stop the clock.
    await until(p.page, () => window.__replies.length > 0);
    const now = await p.page.evaluate(() => Date.now());
    await p.page.clock.pauseAt(now + 6000);
    assert.equal((await state())[1], false);

    await p.page.evaluate(() => toast('first'));
    assert.deepEqual(await state(), ['first', true, false]);
    await p.page.clock.runFor(2000);
    await p.page.evaluate(() => toast('second'));
    await p.page.clock.runFor(2000); // the first one's timer would have fired here
    assert.deepEqual(await state(), ['second', true, false]);
    await p.page.clock.runFor(590);
    assert.deepEqual(await state(), ['second', true, false]);
    await p.page.clock.runFor(20);
    assert.deepEqual(await state(), ['second', false, false]);

    await p.page.evaluate(() => toast('broken', true));
    assert.deepEqual(await state(), ['broken', true, true]);
    await p.page.clock.runFor(5190);
    assert.deepEqual(await state(), ['broken', true, true]);
    await p.page.clock.runFor(20);
    assert.deepEqual(await state(), ['broken', false, true]);

    await p.page.evaluate(() => toast('plain again'));
    assert.deepEqual(await state(), ['plain again', true, false]);
  } finally {
    await p.close();
  }
});

test('busy marks the button while its action runs, on success and on failure', async () => {
  const p = await open();
  try {
    await settle(p.page);
    const got = await p.page.evaluate(async () => {
      const b = el('button', { class: 'btn' }, 'Go');
      document.body.append(b);
      const seen = (x) => [b.classList.contains('is-busy'), b.disabled, x];
      let release;
      const run = busy(b, () => new Promise((resolve) => { release = resolve; }));
      const during = seen();
      const after = getComputedStyle(b, '::after').content;
      const pointer = getComputedStyle(b).pointerEvents;
      release(42);
      const ok = seen(await run);
      const fail = await busy(b, async () => { throw 'refused'; }).then(() => 'resolved', (e) => e);
      const failed = seen(fail);
      b.remove();
      return { during, after, pointer, ok, failed };
    });
    assert.deepEqual(got, {
      during: [true, true, undefined],
      after: '"…"',
      pointer: 'none',
      ok: [false, false, 42],
      failed: [false, false, 'refused'],
    });
  } finally {
    await p.close();
  }
});

// Every row of the lock-state table, in both runtimes.
const MOUNT = '/Volumes/KEY';
const PORT_CASES = [
  {
    name: 'desktop-locked-absent', runtime: 'desktop',
    status: { has_vault: true, unlocked: false, usb_present: false, usb_mount: null, accounts: [] },
    want: {
      usb: 'absent', state: 'Signing locked', where: 'Plug in your stick to unlock',
      lockline: 'Signing is locked. Brisvane signs only while your stick is plugged in.',
      sendLocked: 'Plug in your stick, then enter your password above to send.',
      unlockForm: false, connect: false, lockBtn: false, addAccount: false, addHint: true, sendLock: true,
    },
  },
  {
    name: 'desktop-locked-present', runtime: 'desktop',
    status: { has_vault: true, unlocked: false, usb_present: true, usb_mount: MOUNT, accounts: [] },
    want: {
      usb: 'present', state: 'Signing locked', where: 'Stick connected · KEY',
      lockline: 'KEY is connected. Enter your password to unlock signing. Balances are always visible.',
      sendLocked: 'Enter your password above to unlock signing.',
      unlockForm: true, connect: false, lockBtn: false, addAccount: false, addHint: true, sendLock: true,
    },
  },
  {
    name: 'desktop-unlocked', runtime: 'desktop',
    status: { has_vault: true, unlocked: true, usb_present: true, usb_mount: MOUNT + '/', accounts: [] },
    want: {
      usb: 'present', state: 'Signing unlocked', where: 'Stick connected · KEY',
      lockline: 'Signing is unlocked while KEY stays plugged in. The window turns light while your key is armed.',
      sendLocked: 'Enter your password above to unlock signing.',
      unlockForm: false, connect: false, lockBtn: true, addAccount: true, addHint: false, sendLock: false,
    },
  },
  {
    name: 'desktop-locked-present-unnamed', runtime: 'desktop',
    status: { has_vault: true, unlocked: false, usb_present: true, usb_mount: null, accounts: [] },
    want: {
      usb: 'present', state: 'Signing locked', where: 'Stick connected · your stick',
      lockline: 'your stick is connected. Enter your password to unlock signing. Balances are always visible.',
      sendLocked: 'Enter your password above to unlock signing.',
      unlockForm: true, connect: false, lockBtn: false, addAccount: false, addHint: true, sendLock: true,
    },
  },
  {
    name: 'web-locked-absent', runtime: 'web',
    status: { has_vault: true, unlocked: false, usb_present: false, usb_mount: null, accounts: [] },
    want: {
      usb: 'absent', state: 'Signing locked', where: 'Plug in your stick to unlock',
      lockline: 'Signing is locked. Plug in your stick and choose Connect stick. Balances are always visible.',
      // The web runtime leaves the send panel's text to the wallet view.
      sendLocked: 'Plug in your stick, then enter your password at the top to send.',
      unlockForm: false, connect: true, lockBtn: false, addAccount: false, addHint: true, sendLock: true,
    },
  },
  {
    name: 'web-locked-present', runtime: 'web',
    status: { has_vault: true, unlocked: false, usb_present: true, usb_mount: 'KEY', accounts: [] },
    want: {
      usb: 'present', state: 'Signing locked', where: 'Stick connected · KEY',
      lockline: 'KEY is connected. Enter your password to unlock signing. Balances are always visible.',
      sendLocked: 'Plug in your stick, then enter your password at the top to send.',
      unlockForm: true, connect: false, lockBtn: false, addAccount: false, addHint: true, sendLock: true,
    },
  },
];

test('the lock state renders every sentence of its table', async () => {
  for (const c of PORT_CASES) {
    const p = await open({ runtime: c.runtime, supported: true, reducedMotion: 'reduce' });
    try {
      await settle(p.page);
      await showStatus(p.page, c.status);
      const got = await frameState(p.page);
      assert.deepEqual(got, { ...c.want, visible: true }, c.name);
      if (c.runtime === 'desktop' && !c.name.endsWith('unnamed')) {
        await p.page.evaluate(() => document.getElementById('toast').classList.remove('is-on'));
        await snapshot(p.page, `frame-${c.name}.png`);
      }
    } finally {
      await p.close();
    }
  }
});

test('the theme follows the lock state and every surface flips together', async () => {
  const p = await open({ reducedMotion: 'reduce' });
  try {
    await settle(p.page);
    await showStatus(p.page, PORT_CASES[1].status);
    const colours = () => p.page.evaluate(() => {
      const sheet = document.getElementById('sheet');
      sheet.hidden = false;
      if (!sheet.firstElementChild) sheet.append(el('div', { class: 'sheet-panel' }, 'Review'));
      const cs = (node, prop, pseudo) => getComputedStyle(node, pseudo)[prop];
      const q = (s) => document.querySelector(s);
      const out = {
        body: cs(document.body, 'backgroundColor'),
        text: cs(document.body, 'color'),
        topbar: cs(q('.topbar'), 'backgroundColor'),
        panel: cs(q('.sheet-panel'), 'backgroundColor'),
        field: cs(q('#unlock-pw'), 'backgroundColor'),
        scheme: cs(document.documentElement, 'colorScheme'),
        logo: cs(q('.rail .brand img'), 'filter'),
        bar: cs(document.body, 'content', '::before'),
        barColour: cs(document.body, 'backgroundColor', '::before'),
        barHeight: cs(document.body, 'height', '::before'),
        portBorder: cs(q('#port'), 'borderTopColor'),
        led: cs(q('.port-led'), 'backgroundColor'),
        lockline: cs(q('#lockline'), 'color'),
      };
      sheet.hidden = true;
      return out;
    });

    const night = await colours();
    assert.deepEqual(night, {
      body: 'rgb(17, 18, 20)', text: 'rgb(228, 228, 225)', topbar: 'rgb(17, 18, 20)', panel: 'rgb(17, 18, 20)',
      field: 'rgb(24, 25, 28)', scheme: 'dark', logo: 'invert(0.9)', bar: 'none', barColour: 'rgba(0, 0, 0, 0)',
      barHeight: 'auto', portBorder: 'rgba(228, 228, 225, 0.13)', led: 'rgb(156, 156, 152)',
      lockline: 'rgb(156, 156, 152)',
    });

    await p.page.evaluate(() => { document.documentElement.dataset.lock = 'unlocked'; });
    const want = {
      body: 'rgb(228, 228, 225)', text: 'rgb(18, 18, 18)', topbar: 'rgb(228, 228, 225)', panel: 'rgb(228, 228, 225)',
      field: 'rgb(239, 239, 236)', scheme: 'light', logo: 'none', bar: '""', barColour: 'rgb(168, 58, 0)',
      barHeight: '3px', portBorder: 'rgb(168, 58, 0)', led: 'rgb(168, 58, 0)', lockline: 'rgb(18, 18, 18)',
    };
    // Reduced motion: the whole page lands on paper within a few frames
    // (that it is the very next one is theme.test.js's to show), a few
    // seconds on a loaded machine.
    let paper = await colours();
    for (const started = Date.now(); JSON.stringify(paper) !== JSON.stringify(want) && Date.now() - started < PATIENCE;) {
      await p.page.waitForTimeout(25);
      paper = await colours();
    }
    assert.deepEqual(paper, want);
    await snapshot(p.page, 'theme-paper-with-sheet-hidden.png');
  } finally {
    await p.close();
  }
});

test('the theme fades between night and paper unless reduced motion is asked for', async () => {
  const cases = [
    { motion: 'no-preference', duration: 450, shake: 'shake' },
    // Reduced motion: the theme changes at once, so no transition runs at all.
    { motion: 'reduce', duration: 0, shake: 'none' },
  ];
  const fading = ['--accent', '--bg', '--fg', '--line', '--muted', '--raise'];
  for (const c of cases) {
    const p = await open({ reducedMotion: c.motion });
    try {
      await settle(p.page);
      const got = await p.page.evaluate(() => {
        const root = document.documentElement;
        root.dataset.lock = 'unlocked';
        getComputedStyle(document.body).backgroundColor;
        const running = document.getAnimations().filter((a) => a instanceof CSSTransition);
        const mine = (node) => running.filter((a) => a.effect.target === node).map((a) => ({
          property: a.transitionProperty,
          duration: Math.round(a.effect.getTiming().duration * 1000) / 1000,
          easing: a.effect.getTiming().easing,
        }));
        const form = document.getElementById('unlock-form');
        form.classList.add('is-shake');
        return {
          root: mine(root).sort((x, y) => x.property.localeCompare(y.property)),
          logo: mine(document.querySelector('#unsupported .brand img')),
          shake: getComputedStyle(form).animationName,
        };
      });
      const easing = 'cubic-bezier(0.16, 1, 0.3, 1)';
      const want = c.duration ? fading.map((property) => ({ property, duration: c.duration, easing })) : [];
      assert.deepEqual(got.root, want, c.motion);
      // The hidden logo is not rendered, so no transition runs on it: its rule is read instead.
      const logoRule = await p.page.evaluate(() => {
        const img = document.querySelector('#unsupported .brand img');
        const cs = getComputedStyle(img);
        return [cs.transitionProperty, cs.transitionDuration];
      });
      assert.deepEqual(logoRule, c.duration === 450 ? ['filter', '0.45s'] : ['none', '1e-05s']);
      assert.equal(got.shake, c.shake, c.motion);
    } finally {
      await p.close();
    }
  }
});

test('every movement runs for its time on its curve', async () => {
  const p = await open();
  try {
    await settle(p.page);
    const got = await p.page.evaluate(() => {
      // The screens' own parts, built the way their scripts will build them.
      const pane = el('div', { 'data-pane': 1 });
      const steps = el('ol', { class: 'steps' }, el('li', { 'data-step': 1, 'aria-current': 'step' }));
      const volume = el('button', { class: 'volume' }, el('span', { class: 'stick' }));
      const phrase = el('ol', { id: 'phrase' }, el('li', { style: '--i: 3' }, 'word'));
      const rows = el('table', null, el('tbody', { id: 'assets' }, el('tr', { style: '--i: 3' }, el('td', null, 'ETH'))));
      const panel = el('div', { class: 'sheet-panel' });
      const fixture = el('div', null, pane, steps, volume, phrase, rows);
      document.body.append(fixture);
      const sheet = document.getElementById('sheet');
      sheet.append(panel);
      const form = document.getElementById('unlock-form');
      form.classList.add('is-shake');

      const anim = (node, pseudo) => {
        const cs = getComputedStyle(node, pseudo);
        return [cs.animationName, cs.animationDuration, cs.animationTimingFunction, cs.animationDelay];
      };
      const trans = (node, pseudo) => {
        const cs = getComputedStyle(node, pseudo);
        return [cs.transitionProperty, cs.transitionDuration, cs.transitionTimingFunction];
      };
      const q = (s) => document.querySelector(s);
      const out = {
        pane: anim(pane),
        view: anim(q('[data-view="assets"]')),
        word: anim(phrase.firstElementChild),
        row: anim(rows.querySelector('tr')),
        step: anim(steps.firstElementChild, '::after'),
        tabBar: trans(q('.tab-bar')),
        portStick: trans(q('.port-stick')),
        volumeStick: trans(volume.firstElementChild),
        backdrop: anim(sheet),
        panel: anim(panel),
        toast: trans(q('#toast')),
        shake: anim(form),
        fill: trans(q('#lock-btn'), '::before'),
      };
      form.classList.remove('is-shake');
      panel.remove();
      fixture.remove();
      return out;
    });
    const out = 'cubic-bezier(0.16, 1, 0.3, 1)';
    const click = 'cubic-bezier(0.6, 0, 0.3, 1.04)';
    assert.deepEqual(got, {
      pane: ['enter', '0.45s', out, '0s'],
      view: ['enter', '0.35s', out, '0s'],
      word: ['enter', '0.45s', out, '0.054s'],
      row: ['enter', '0.35s', out, '0.12s'],
      step: ['draw', '0.45s', out, '0s'],
      tabBar: ['left, width', '0.4s, 0.4s', `${click}, ${click}`],
      portStick: ['transform', '0.5s', click],
      volumeStick: ['transform, border-color', '0.35s, 0.35s', `${click}, ${click}`],
      backdrop: ['fade', '0.25s', out, '0s'],
      panel: ['rise', '0.45s', click, '0s'],
      toast: ['opacity, transform', '0.25s, 0.35s', `${out}, ${out}`],
      shake: ['shake', '0.35s', click, '0s'],
      fill: ['transform', '0.4s', click],
    });
  } finally {
    await p.close();
  }
});

test('the type scale gives each role its face and size', async () => {
  const p = await open({ runtime: 'none' });
  try {
    await settle(p.page);
    const got = await p.page.evaluate(() => {
      document.getElementById('wallet').hidden = false;
      const pick = (sel, ...props) => {
        const cs = getComputedStyle(document.querySelector(sel));
        return Object.fromEntries(props.map((x) => [x, cs[x]]));
      };
      return {
        body: pick('body', 'fontFamily', 'fontSize', 'lineHeight', 'userSelect'),
        brand: pick('#unsupported .brand', 'fontFamily', 'fontSize', 'textTransform', 'fontWeight'),
        h1: pick('#unsupported h1', 'fontFamily', 'textTransform', 'lineHeight'),
        lede: pick('#unsupported .lede', 'fontSize', 'color', 'maxWidth'),
        label: pick('.rail .label', 'fontFamily', 'fontSize', 'textTransform', 'letterSpacing', 'color'),
        portState: pick('#port-state', 'fontFamily', 'fontSize', 'textTransform', 'letterSpacing'),
        button: pick('#unsupported .btn', 'fontSize', 'fontWeight', 'borderTopStyle'),
        field: pick('#unlock-pw', 'userSelect'),
      };
    });
    const text = 'Inter, system-ui, sans-serif';
    const data = '"Roboto Mono", ui-monospace, Menlo, monospace';
    assert.deepEqual(got, {
      body: { fontFamily: text, fontSize: '15px', lineHeight: '22.5px', userSelect: 'none' },
      brand: { fontFamily: '"LABS Amiga", Inter, system-ui, sans-serif', fontSize: '15px', textTransform: 'uppercase', fontWeight: '400' },
      h1: { fontFamily: '"LABS Amiga", Inter, system-ui, sans-serif', textTransform: 'uppercase', lineHeight: got.h1.lineHeight },
      lede: { fontSize: '16px', color: 'rgb(156, 156, 152)', maxWidth: '544px' },
      label: { fontFamily: data, fontSize: '11px', textTransform: 'uppercase', letterSpacing: '0.88px', color: 'rgb(156, 156, 152)' },
      portState: { fontFamily: data, fontSize: '11px', textTransform: 'uppercase', letterSpacing: '0.88px' },
      button: { fontSize: '13.5px', fontWeight: '600', borderTopStyle: 'solid' },
      field: { userSelect: 'text' },
    });

    // Setup headings grow with the window between 26 and 40 px.
    for (const [width, size] of [[600, '26px'], [920, '31.28px'], [1400, '40px']]) {
      await p.page.setViewportSize({ width, height: 800 });
      const h1 = await p.page.evaluate(() => {
        const cs = getComputedStyle(document.querySelector('#unsupported h1'));
        return [cs.fontSize, cs.lineHeight];
      });
      assert.deepEqual(h1, [size, size], `window ${width} px`);
    }
  } finally {
    await p.close();
  }
});

test('hidden wins over every display a rule gives', async () => {
  const p = await open();
  try {
    await settle(p.page);
    const got = await p.page.evaluate(() => {
      document.getElementById('wallet').hidden = false;
      const send = document.querySelector('[data-view="send"]');
      const shown = getComputedStyle(send).display;
      send.hidden = false;
      const visible = getComputedStyle(send).display;
      send.hidden = true;
      return [shown, visible, getComputedStyle(document.getElementById('sheet')).display];
    });
    assert.deepEqual(got, ['none', 'grid', 'none']);
  } finally {
    await p.close();
  }
});
