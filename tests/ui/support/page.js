'use strict';
// The real page in Debian's headless Chromium, served like the window serves
// it, with a stand-in for the shell's bridge that forwards every command to
// the real service through the driver.

const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { serve, CSP } = require('./server');
const { BUILD } = require('./driver');

const CHROMIUM = '/usr/bin/chromium';
const ARTIFACTS = path.join(__dirname, '..', 'artifacts');

// The ten files of the asset tree, as the page refers to them.
const ASSETS = [
  'index.html', 'app.js', 'style.css', 'vendor/qrcode.js', 'brand/logo-mark.png', 'brand/favicon.png',
  'fonts/inter-latin.woff2', 'fonts/inter-latin-ext.woff2', 'fonts/labs-amiga.woff', 'fonts/roboto-mono.ttf',
];

// The asset tree the build stages for the window (the brisvane-ui-assets
// target), which the tests serve.
function assetRoot() {
  return path.join(BUILD, 'ui');
}

// The files of ASSETS that the folder `root` lacks.
function missingAssets(root) {
  return ASSETS.filter((rel) => !fs.existsSync(path.join(root, rel)));
}

// The text of a served file.
function assetText(root, rel) {
  return fs.readFileSync(path.join(root, rel), 'utf8');
}

async function launch() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: PATIENCE,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// Runs in the page before any of its scripts.
function pageSetup({ runtime, supported, storage }) {
  window.__csp = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__csp.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  window.__calls = [];
  window.__requests = [];
  window.__replies = [];
  window.__events = 0;
  // Every toast as it was put on show, {text, err}: a test looks here for a
  // toast however briefly it stayed, or however late the test looked.
  window.__toasts = [];
  new MutationObserver((records) => {
    const t = document.getElementById('toast');
    if (!t || !t.classList.contains('is-on') || !records.some((r) => t.contains(r.target))) return;
    window.__toasts.push({ text: t.textContent, err: t.classList.contains('is-err') });
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['class'] });
  // While a test holds them (holdRefreshes), the service's replies to
  // get_status wait, and with them the page's refresh, which sets the root's
  // lock state, the status and the screens from that reply: a test that sets
  // those itself keeps them however many wallet-state events come meanwhile.
  window.__refreshHolds = 0;
  window.__heldStatus = [];
  const handlers = {};
  window.__emit = (event, payload) => {
    window.__events++;
    for (const fn of handlers[event] || []) fn({ event, payload });
  };
  const backend = {
    invoke(command, args) {
      window.__calls.push(command);
      window.__requests.push({ command, args: args === undefined ? {} : args });
      return window.__brisvaneInvoke(command, args === undefined ? {} : args).then((reply) => {
        if (command !== 'get_status' || window.__refreshHolds === 0) return reply;
        return new Promise((resolve) => window.__heldStatus.push(() => resolve(reply)));
      }).then((reply) => {
        window.__replies.push({ command, err: 'err' in reply ? reply.err : null });
        return 'err' in reply ? Promise.reject(reply.err) : reply.ok;
      });
    },
    listen(event, handler) {
      (handlers[event] = handlers[event] || []).push(handler);
      return Promise.resolve(() => {});
    },
  };
  if (runtime === 'desktop') window.shellBridge = backend;
  if (runtime === 'web') window.BrisvaneWeb = Object.assign(backend, { supported });
  if (storage !== undefined) {
    try {
      localStorage.clear();
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    } catch {
      // storage unavailable: the page treats that as no value
    }
  }
}

// Opens the page. `driver` may be null: every command then fails with a
// message that says so.
async function openPage(browser, origin, {
  driver = null, runtime = 'desktop', supported = true, storage, reducedMotion = 'no-preference',
  viewport = { width: 920, height: 800 }, beforeLoad,
} = {}) {
  const context = await browser.newContext({ viewport, reducedMotion, deviceScaleFactor: 1 });
  // Loads, clicks and pictures get the same patience as the waits below.
  context.setDefaultTimeout(PATIENCE);
  await context.exposeBinding('__brisvaneInvoke', async (_source, command, args) => {
    if (!driver) return { err: 'no driver in this test' };
    const reply = await driver.request(command, args);
    return 'err' in reply ? { err: reply.err } : { ok: reply.ok };
  });
  await context.addInitScript(pageSetup, { runtime, supported, storage });
  const page = await context.newPage();

  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('response', (res) => {
    if (res.status() >= 400) problems.push(`HTTP ${res.status()} ${res.url()}`);
  });

  let stopEvents = () => {};
  if (driver) {
    stopEvents = driver.onEvent((event, payload) => {
      page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]).catch(() => {});
    });
  }
  if (beforeLoad) await beforeLoad(page);
  const response = await page.goto(origin + '/index.html');
  return {
    page,
    response,
    problems,
    async csp() {
      return page.evaluate(() => window.__csp.slice());
    },
    async close() {
      stopEvents();
      await context.close();
    },
  };
}

function artifact(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}

// Saves a screenshot of the page once it has stopped changing: no CSS
// transition runs (a theme's fade) and a frame has been painted since. Right
// after a theme change Chromium may also paint a frame in which text that
// inherits its colour still has the other theme's, so frames are taken until
// two agree (a running animation, like the armed LED's pulse, ends that wait
// after a second: the picture is for people, no check reads its pixels).
async function snapshot(page, name) {
  await until(page, () => document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running'));
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  let last = await page.screenshot();
  for (const started = Date.now(); Date.now() - started < 1000;) {
    await page.waitForTimeout(50);
    const next = await page.screenshot();
    if (next.equals(last)) break;
    last = next;
  }
  fs.writeFileSync(artifact(name), last);
}

// The two themes: [name, the root's lock state that shows it, the page's background in it].
const THEMES = [['night', 'locked', 'rgb(17, 18, 20)'], ['paper', 'unlocked', 'rgb(228, 228, 225)']];

// Holds the page's refreshes until releaseRefreshes: each waits at its start
// for the service's status (a wallet-state event may bring one at any moment,
// the stick watch's first pass among them), so that what a test sets in the
// page's place stays. Holds nest: the refreshes go on once every hold is
// released.
function holdRefreshes(page) {
  return page.evaluate(() => { window.__refreshHolds += 1; });
}

// Releases a hold of holdRefreshes; once none is left, the refreshes held go
// on, in the order they were asked for.
function releaseRefreshes(page) {
  return page.evaluate(() => {
    window.__refreshHolds -= 1;
    if (window.__refreshHolds > 0) return;
    for (const go of window.__heldStatus.splice(0)) go();
  });
}

// Sets the root's lock state for a look at its theme and waits until the
// page's background is painted in it. The page's refreshes must be held
// (holdRefreshes), or the next one puts the wallet's own lock state back.
async function showTheme(page, lock, background) {
  await page.evaluate((l) => { document.documentElement.dataset.lock = l; }, lock);
  await until(page, (c) => getComputedStyle(document.body).backgroundColor === c, background);
}

// Shows the page in each theme in turn, by setting the root's lock state,
// and runs `look(theme)` in it; then puts the page's own lock state back.
// The page's refreshes wait meanwhile, and go on afterwards.
async function inEachTheme(page, look) {
  await holdRefreshes(page);
  try {
    const own = await page.evaluate(() => document.documentElement.dataset.lock);
    for (const [theme, lock, background] of THEMES) {
      await showTheme(page, lock, background);
      await look(theme);
    }
    await page.evaluate((l) => { document.documentElement.dataset.lock = l; }, own);
  } finally {
    await releaseRefreshes(page);
  }
}

// Saves the page in both themes, NAME-night.png and NAME-paper.png.
function snapshotThemes(page, name) {
  return inEachTheme(page, (theme) => snapshot(page, `${name}-${theme}.png`));
}

// Puts a status on the page as the refresh would and renders the lock state
// in the wallet view. The page's refreshes are held from here on, so that
// the status stays the test's.
async function showStatus(page, status) {
  await holdRefreshes(page);
  await page.evaluate((s) => {
    ui.status = s;
    document.documentElement.dataset.lock = s.unlocked ? 'unlocked' : 'locked';
    document.getElementById('setup').hidden = true;
    document.getElementById('wallet').hidden = false;
    renderPort();
  }, status);
}

// How long a wait for the page may take. A condition is polled until it
// holds, so the wait costs only what the page needs; the bound is for a
// loaded machine, where a render, a reply or a timer may come seconds late.
const PATIENCE = 60000;

// Waits until a condition inside the page holds.
async function until(page, fn, arg, timeout = PATIENCE) {
  await page.waitForFunction(fn, arg, { timeout, polling: 50 });
}

// Does `act` (a click, a key press) and waits until the `type` event it sends
// has gone past every listener of the page. The listener noted here, on the
// window and added after the page's own, is the last on the event's way up:
// when it runs, the page's listeners on the target, its parents, the
// document and the window have run, and so have the microtasks they queued.
async function eventHandled(page, type, act) {
  const before = await page.evaluate((t) => {
    window.__reached = window.__reached || {};
    if (!(t in window.__reached)) {
      window.__reached[t] = 0;
      window.addEventListener(t, () => { window.__reached[t] += 1; });
    }
    return window.__reached[t];
  }, type);
  await act();
  await until(page, ([t, n]) => window.__reached[t] > n, [type, before]);
}

// Waits until the toast says `text` and is fully shown.
async function toastShown(page, text, timeout = PATIENCE) {
  await until(page, (x) => {
    const t = document.getElementById('toast');
    return t.textContent === x && t.classList.contains('is-on') && getComputedStyle(t).opacity === '1';
  }, text, timeout);
}

// Where the page's record of shown toasts stands now, for toastSeen and toastsSince.
function toastMark(page) {
  return page.evaluate(() => window.__toasts.length);
}

// Waits until a toast saying `text` has been put on show since `mark` (any
// time, by default) and gives whether it was an error. However short the
// toast's time, and however late the test looks, it is seen.
async function toastSeen(page, text, mark = 0, timeout = PATIENCE) {
  const found = await page.waitForFunction(([x, from]) => {
    const shown = window.__toasts.slice(from).find((t) => t.text === x);
    return shown ? { err: shown.err } : null;
  }, [text, mark], { timeout, polling: 50 });
  return found.jsonValue();
}

// The toasts put on show since `mark`, as [text, err].
function toastsSince(page, mark) {
  return page.evaluate((from) => window.__toasts.slice(from).map((t) => [t.text, t.err]), mark);
}

module.exports = {
  launch, openPage, serve, assetRoot, missingAssets, assetText, snapshot, snapshotThemes, inEachTheme, showTheme,
  holdRefreshes, releaseRefreshes, showStatus, until, eventHandled,
  toastShown, toastMark, toastSeen, toastsSince, CSP, ASSETS, THEMES, PATIENCE,
};
