'use strict';

// The page's script is this file and the screens joined after it into one
// classic script, app.js (the order is in app.parts).

// Runtime: the desktop shell puts its bridge into the page before any script
// runs; without it the page is the web app, served with BrisvaneWeb.
const WEB = typeof shellBridge === 'undefined';
const backend = !WEB
  ? shellBridge
  : typeof BrisvaneWeb !== 'undefined'
    ? BrisvaneWeb
    : { invoke: () => Promise.reject('unsupported'), listen() {} };

function invoke(command, args) {
  return backend.invoke(command, args);
}

function listen(event, handler) {
  return backend.listen(event, handler);
}

const NETWORK_KEY = 'brisvane.network';

function storedNetwork() {
  try {
    return localStorage.getItem(NETWORK_KEY) || null;
  } catch {
    return null;
  }
}

function storeNetwork(id) {
  try {
    localStorage.setItem(NETWORK_KEY, id);
  } catch {
    // A page without storage simply starts on the default network next time.
  }
}

const ui = {
  status: null,
  networks: [],
  account: 0,
  network: storedNetwork() || 'ethereum',
  tab: 'assets',
  assets: [],
  assetsReq: 0,
  pendingId: null,
  review: null,
  setup: { step: 1, mode: 'create', mount: null, phrase: null, words: 12, confirm: [] },
};

// ---------------------------------------------------------------- helpers

const $ = (id) => document.getElementById(id);

// Builds an element. Text from outside always goes in as text nodes.
function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name === 'class') node.className = value;
    else if (name === 'style') node.style.cssText = value;
    else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
    else node.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    node.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return node;
}

let toastTimer = 0;

function toast(text, error = false) {
  const line = $('toast');
  line.textContent = text;
  line.classList.toggle('is-err', Boolean(error));
  line.classList.add('is-on');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => line.classList.remove('is-on'), error ? 5200 : 2600);
}

// Invokes a command; a failure is shown as it stands, then passed on so the
// caller's remaining steps do not run.
async function call(command, args) {
  try {
    return await invoke(command, args);
  } catch (err) {
    toast(String(err), true);
    throw err;
  }
}

async function busy(button, action) {
  button.classList.add('is-busy');
  button.disabled = true;
  try {
    return await action();
  } finally {
    button.classList.remove('is-busy');
    button.disabled = false;
  }
}

function short(text) {
  return text.length > 16 ? text.slice(0, 6) + '\u2026' + text.slice(-4) : text;
}

// Groups of four on rows: five groups a row after "0x " for EVM addresses,
// four a row for everything else. Rows are joined by line breaks.
function grouped(address) {
  const evm = address.startsWith('0x');
  const body = evm ? address.slice(2) : address;
  const perRow = evm ? 5 : 4;
  const groups = [];
  for (let i = 0; i < body.length; i += 4) groups.push(body.slice(i, i + 4));
  const rows = [];
  for (let i = 0; i < groups.length; i += perRow) rows.push(groups.slice(i, i + perRow).join(' '));
  if (!evm) return rows.join('\n');
  if (rows.length === 0) return '0x';
  rows[0] = '0x ' + rows[0];
  return rows.join('\n');
}

function net() {
  return ui.networks.find((n) => n.id === ui.network) || ui.networks[0] || null;
}

function acct() {
  const accounts = (ui.status && ui.status.accounts) || [];
  return accounts.find((a) => a.index === ui.account) || accounts[0] || null;
}

function addressFor(account, network) {
  return network && network.kind === 'evm' ? account.evm : account.sol;
}

function stickName() {
  const mount = ui.status && ui.status.usb_mount;
  const parts = mount ? String(mount).split(/[/\\]/).filter((p) => p !== '') : [];
  return parts.length ? parts[parts.length - 1] : 'your stick';
}

// Whole part and fraction of a decimal text, as written.
function decParts(text) {
  const s = String(text).trim();
  const point = s.indexOf('.');
  return point < 0 ? [s, ''] : [s.slice(0, point), s.slice(point + 1)];
}

// Exact comparison of two non-negative decimal texts: 1, 0 or -1.
function cmpDec(a, b) {
  const norm = (text) => {
    const [whole, frac] = decParts(text);
    return [whole.replace(/^0+/, '') || '0', frac.replace(/0+$/, '')];
  };
  const [aw, af] = norm(a);
  const [bw, bf] = norm(b);
  if (aw.length !== bw.length) return aw.length > bw.length ? 1 : -1;
  const width = Math.max(af.length, bf.length);
  const x = aw + af.padEnd(width, '0');
  const y = bw + bf.padEnd(width, '0');
  return x === y ? 0 : x > y ? 1 : -1;
}

// Exact a - b of two decimal texts, b not greater than a.
function subDec(a, b) {
  const [aw, af] = decParts(a);
  const [bw, bf] = decParts(b);
  const d = Math.max(af.length, bf.length);
  const scaled = (whole, frac) => BigInt((whole || '0') + frac.padEnd(d, '0'));
  let digits = (scaled(aw, af) - scaled(bw, bf)).toString();
  if (d === 0) return digits;
  digits = digits.padStart(d + 1, '0');
  const text = (digits.slice(0, -d) + '.' + digits.slice(-d)).replace(/0+$/, '').replace(/\.$/, '');
  return text || '0';
}

// The screens live in the files joined after this one (setup.js, wallet.js,
// send.js); their functions are declared for the whole script, so the frame
// calls them by name. Each file wires its own elements when it loads; the
// start sequence's first await lets every file load before anything renders.

// ---------------------------------------------------------------- lock state

async function refresh() {
  const status = await call('get_status');
  ui.status = status;
  document.documentElement.dataset.lock = status.unlocked ? 'unlocked' : 'locked';
  $('setup').hidden = status.has_vault;
  $('wallet').hidden = !status.has_vault;
  if (!status.has_vault) {
    renderSetup();
    return;
  }
  renderPort();
  renderAccounts();
  renderAccountHead();
  renderTabs();
}

function lockSentence(unlocked, present, name) {
  if (unlocked) {
    return 'Signing is unlocked while ' + name +
      ' stays plugged in. The window turns light while your key is armed.';
  }
  if (present) return name + ' is connected. Enter your password to unlock signing. Balances are always visible.';
  if (WEB) return 'Signing is locked. Plug in your stick and choose Connect stick. Balances are always visible.';
  return 'Signing is locked. Brisvane signs only while your stick is plugged in.';
}

function renderPort() {
  const status = ui.status;
  const unlocked = Boolean(status.unlocked);
  const present = Boolean(status.usb_present);
  const name = stickName();

  $('port').dataset.usb = present ? 'present' : 'absent';
  $('port-state').textContent = unlocked ? 'Signing unlocked' : 'Signing locked';
  $('port-where').textContent = present ? 'Stick connected \u00b7 ' + name : 'Plug in your stick to unlock';
  $('unlock-form').hidden = unlocked || !present;
  $('connect-stick').hidden = !WEB || present;
  $('lock-btn').hidden = !unlocked;
  $('add-account').hidden = !unlocked;
  $('add-account-hint').hidden = unlocked;
  $('send-lock').hidden = unlocked;
  $('lockline').textContent = lockSentence(unlocked, present, name);
  if (!WEB) {
    $('send-locked-text').textContent = present
      ? 'Enter your password above to unlock signing.'
      : 'Plug in your stick, then enter your password above to send.';
  }
}

async function unlock(event) {
  event.preventDefault();
  const form = event.currentTarget;
  const field = $('unlock-pw');
  const button = event.submitter || form.querySelector('button[type="submit"]');
  try {
    await busy(button, async () => {
      await invoke('unlock', { password: field.value });
      field.value = '';
      field.removeAttribute('aria-invalid');
      await refresh();
    });
    toast('Unlocked. Pulling the stick out locks it again.');
  } catch (err) {
    field.setAttribute('aria-invalid', 'true');
    form.classList.remove('is-shake');
    void form.offsetWidth; // restart the animation
    form.classList.add('is-shake');
    toast(String(err), true);
  }
}

async function lock() {
  try {
    await call('lock');
  } catch {
    return;
  }
  closeSheet();
  await refresh().catch(() => {});
}

async function connectStick(event) {
  const button = event.currentTarget;
  try {
    await busy(button, () => call('connect_stick'));
    await refresh();
  } catch {
    // already shown
  }
}

async function onWalletState() {
  const wasUnlocked = Boolean(ui.status && ui.status.unlocked);
  try {
    await refresh();
  } catch {
    return;
  }
  if (wasUnlocked && !ui.status.unlocked) {
    closeSheet();
    toast('Stick removed. Signing locked.', true);
  }
}

function changeNetwork(event) {
  ui.network = event.currentTarget.value;
  storeNetwork(ui.network);
  renderAccounts();
  renderAccountHead();
  loadAssets();
}

// ---------------------------------------------------------------- start

async function start() {
  if (WEB && (typeof BrisvaneWeb === 'undefined' || !BrisvaneWeb.supported)) {
    $('setup').hidden = true;
    $('wallet').hidden = true;
    $('unsupported').hidden = false;
    return;
  }
  if (WEB) {
    const refreshButton = $('refresh-volumes');
    if (refreshButton) refreshButton.textContent = 'Choose USB drive';
  }

  ui.networks = await call('get_networks');
  if (ui.networks.length && !ui.networks.some((n) => n.id === ui.network)) {
    ui.network = ui.networks[0].id;
  }
  const select = $('network');
  select.replaceChildren(...ui.networks.map((n) => el('option', { value: n.id }, n.name)));
  select.value = ui.network;

  await refresh();
  if (ui.status.has_vault) loadAssets();
}

function wire() {
  document.documentElement.dataset.runtime = WEB ? 'web' : 'desktop';
  $('unlock-form').addEventListener('submit', unlock);
  $('lock-btn').addEventListener('click', lock);
  $('connect-stick').addEventListener('click', connectStick);
  $('network').addEventListener('change', changeNetwork);
  window.addEventListener('resize', () => renderTabs());
  listen('wallet-state', onWalletState);
}

if (typeof document !== 'undefined') {
  wire();
  start().catch(() => {
    // Every failure has been shown by call; the page keeps what it had.
  });
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = {
    WEB, ui, invoke, el, toast, call, busy, short, grouped, net, acct, addressFor, stickName,
    cmpDec, subDec, refresh, renderPort, lockSentence, closeSheet,
  };
}
