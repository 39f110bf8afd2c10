'use strict';

// The page's script is the files of app.parts joined in order into one
// classic script, app.js: these helpers first, then the frame (the page's
// state and its changes) and the screens.

// ================================================================ helpers
// What every part of the page uses and none of them keeps: the bridge to the
// service, the stored network, element helpers, the toast, short and grouped
// addresses, and exact arithmetic on decimal texts.

// ---------------------------------------------------------------- the service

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

// ---------------------------------------------------------------- the stored network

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

// ---------------------------------------------------------------- elements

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

// ---------------------------------------------------------------- addresses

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

function addressFor(account, network) {
  return network && network.kind === 'evm' ? account.evm : account.sol;
}

// ---------------------------------------------------------------- decimal texts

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

if (typeof module !== 'undefined' && module.exports) {
  Object.assign(module.exports, { WEB, invoke, el, toast, call, busy, short, grouped, addressFor, cmpDec, subDec });
}
