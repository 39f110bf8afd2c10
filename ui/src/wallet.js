
// ================================================================ wallet view
// The accounts rail, the network choice, the account head with the copyable
// address, the tabs, the balances table with adding a token, and the receive
// view with its QR code.

const SVG_NS = 'http://www.w3.org/2000/svg';
const COPIED_MS = 1600;

let copiedTimer = 0;

// Every change of the wallet view's state (ui.wallet) goes through here.
function changeWallet(change) {
  Object.assign(ui.wallet, change);
}

// The address of the selected account on the selected network, or ''.
function currentAddress() {
  const account = acct();
  return account ? addressFor(account, net()) : '';
}

function receiveNote(network) {
  if (!network) return '';
  if (network.kind === 'evm') {
    return 'Only send ' + network.symbol + ' and tokens on ' + network.name +
      ' to this address. The same address works on Brisvane\'s other EVM networks, but funds sent on another' +
      ' network only show up there.';
  }
  return 'Only send SOL and Solana (SPL) tokens to this address.';
}

// ---------------------------------------------------------------- rail

function renderAccounts() {
  const accounts = (ui.status && ui.status.accounts) || [];
  const network = net();
  $('accounts').replaceChildren(...accounts.map((account) => el('li', null, el('button', {
    type: 'button',
    'aria-current': String(account.index === ui.wallet.account),
    onclick: () => selectAccount(account.index),
  },
  el('span', { class: 'account-name' }, account.name),
  el('span', { class: 'account-addr data' }, short(addressFor(account, network)))))));
}

function selectAccount(index) {
  changeWallet({ account: index });
  renderAccounts();
  renderAccountHead();
  loadAssets();
}

async function addAccount(event) {
  event.preventDefault();
  const field = $('new-account-name');
  const button = event.submitter || event.currentTarget.querySelector('button[type="submit"]');
  try {
    await busy(button, () => call('add_account', { name: field.value }));
  } catch {
    return;
  }
  field.value = '';
  try {
    await refresh();
  } catch {
    return;
  }
  const accounts = ui.status.accounts || [];
  if (accounts.length) selectAccount(accounts[accounts.length - 1].index);
}

// Web runtime only: the vault file offered as a download.
async function exportVault() {
  let text;
  try {
    text = await call('export_vault');
  } catch {
    return;
  }
  const url = URL.createObjectURL(new Blob([String(text)], { type: 'application/json' }));
  const link = el('a', { href: url, download: 'vault.json', hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  toast('Saved vault.json. It is encrypted: it opens only with your stick and password.');
}

// ---------------------------------------------------------------- head

function renderAccountHead() {
  const account = acct();
  const network = net();
  const address = currentAddress();
  const networkName = network ? network.name : '';
  const accountName = account ? account.name : '';

  $('account-net').textContent = networkName;
  $('account-name').textContent = accountName;
  $('address-text').textContent = short(address);
  $('address').title = 'Copy ' + address;

  $('receive-label').textContent = networkName + ' address \u00b7 ' + accountName;
  $('receive').textContent = grouped(address);
  $('receive-note').textContent = receiveNote(network);
  renderQR(address);

  $('add-token').hidden = !network || network.kind !== 'evm';

  // Sending is offered on the desktop while signing is unlocked.
  const offered = !WEB && Boolean(ui.status && ui.status.unlocked);
  $('send-locked').hidden = offered;
  for (const id of ['send-form', 'send-summary']) {
    const part = $(id);
    if (part) part.hidden = !offered;
  }
  if (WEB) {
    $('send-locked-title').textContent = 'Sending is coming to the web app.';
    $('send-locked-text').textContent = 'Use the Brisvane desktop app to send for now. Balances and receiving work here.';
  }

  $('address').hidden = ui.wallet.tab === 'receive';
}

async function copyAddress() {
  const address = currentAddress();
  try {
    await navigator.clipboard.writeText(address);
  } catch {
    return;
  }
  const button = $('copy-receive');
  button.textContent = 'Copied';
  clearTimeout(copiedTimer);
  copiedTimer = setTimeout(() => {
    button.textContent = 'Copy address';
  }, COPIED_MS);
  toast('Address copied');
}

// ---------------------------------------------------------------- tabs

function renderTabs() {
  const tabs = document.querySelectorAll('#wallet .tabs [data-tab]');
  let current = null;
  for (const tab of tabs) {
    const selected = tab.dataset.tab === ui.wallet.tab;
    tab.setAttribute('aria-selected', String(selected));
    if (selected) current = tab;
  }
  for (const view of document.querySelectorAll('#wallet [data-view]')) {
    view.hidden = view.dataset.view !== ui.wallet.tab;
  }
  // The underline takes the selected tab's rendered width and left offset.
  const bar = document.querySelector('#wallet .tab-bar');
  if (current && bar) {
    const box = current.getBoundingClientRect();
    const list = current.parentElement.getBoundingClientRect();
    bar.style.width = box.width + 'px';
    bar.style.left = box.left - list.left + 'px';
  }
}

function chooseTab(event) {
  changeWallet({ tab: event.currentTarget.dataset.tab });
  renderTabs();
  $('address').hidden = ui.wallet.tab === 'receive';
}

// ---------------------------------------------------------------- balances

function placeholderRow(i) {
  return el('tr', { class: 'is-loading', style: `--i: ${i}` },
    el('td', null, el('span', { class: 'skel' })),
    el('td', { class: 'num' }, el('span', { class: 'skel' })),
    el('td', null, el('span', { class: 'skel' })));
}

function assetRow(asset, i) {
  return el('tr', { class: asset.error ? 'is-err' : null, style: `--i: ${i}` },
    el('td', null, String(asset.symbol)),
    el('td', { class: 'num' }, asset.error ? 'unavailable' : String(asset.amount)),
    // In a narrow column the contract ends in an ellipsis; the whole address is its tooltip.
    el('td', { title: asset.address ? String(asset.address) : null }, asset.address ? short(String(asset.address)) : 'native'));
}

// The big balance is never broken: the stylesheet sets it smaller where its
// column is too narrow, from its width in ems, measured here.
function fitBalance() {
  const node = $('account-balance');
  const size = parseFloat(getComputedStyle(node).fontSize);
  const range = document.createRange();
  range.selectNodeContents(node);
  const width = range.getBoundingClientRect().width;
  if (!size || !width) return; // not laid out: measured when it is
  node.style.setProperty('--fit', String(Math.ceil((width / size) * 1000) / 1000));
}

function showBalance(text) {
  $('account-balance').textContent = text;
  fitBalance();
}

// Only the reply to the newest request is rendered, whatever the order in
// which replies arrive.
async function loadAssets() {
  if (!ui.status || !ui.status.has_vault) return;
  changeWallet({ assetsReq: ui.wallet.assetsReq + 1 });
  const req = ui.wallet.assetsReq;
  const account = acct();
  showBalance('\u00a0');
  $('assets').replaceChildren(placeholderRow(0), placeholderRow(1), placeholderRow(2));

  let reply;
  try {
    reply = await invoke('get_balances', { network: ui.network, account: account ? account.index : ui.wallet.account });
  } catch (err) {
    if (req !== ui.wallet.assetsReq) return;
    $('assets').replaceChildren(el('tr', { class: 'is-failed' },
      el('td', { colspan: 3 }, 'Could not load balances: ' + String(err))));
    return;
  }
  if (req !== ui.wallet.assetsReq) return;

  const assets = reply && Array.isArray(reply.assets) ? reply.assets : [];
  changeWallet({ assets });
  const native = assets.find((a) => !a.address);
  if (native) showBalance((native.error ? '?' : native.amount) + ' ' + native.symbol);
  $('assets').replaceChildren(...assets.map(assetRow));
  renderSendAssets();
}

async function addToken(event) {
  event.preventDefault();
  const field = $('token-addr');
  const button = event.submitter || event.currentTarget.querySelector('button[type="submit"]');
  try {
    await busy(button, async () => {
      const entry = await call('add_token', { network: ui.network, address: field.value.trim() });
      field.value = '';
      toast(entry.symbol + ' added');
      await loadAssets();
    });
  } catch {
    // shown by call; the field keeps its text
  }
}

// ---------------------------------------------------------------- receive

// The path of a QR code's dark modules: one unit square each, row by row.
function qrPath(count, isDark) {
  let d = '';
  for (let r = 0; r < count; r++) {
    for (let c = 0; c < count; c++) {
      if (isDark(r, c)) d += 'M' + c + ' ' + r + 'h1v1h-1z';
    }
  }
  return d;
}

// The address as a QR code (byte mode, level M, smallest version), drawn as
// one SVG path with a quiet zone of two modules.
function renderQR(address) {
  if (typeof qrcode !== 'function') return;
  const box = $('qr');
  let code;
  try {
    code = qrcode(0, 'M');
    code.addData(address, 'Byte');
    code.make();
  } catch {
    return;
  }
  const n = code.getModuleCount();
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', `-2 -2 ${n + 4} ${n + 4}`);
  svg.setAttribute('shape-rendering', 'crispEdges');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', qrPath(n, (r, c) => code.isDark(r, c)));
  svg.append(path);
  box.replaceChildren(svg);
  box.setAttribute('aria-label', 'QR code of ' + address);
}

// ---------------------------------------------------------------- wiring

function wireWallet() {
  $('add-account').addEventListener('submit', addAccount);
  $('add-token').addEventListener('submit', addToken);
  $('address').addEventListener('click', copyAddress);
  $('copy-receive').addEventListener('click', copyAddress);
  for (const tab of document.querySelectorAll('#wallet .tabs [data-tab]')) {
    tab.addEventListener('click', chooseTab);
  }
  const exportButton = $('export-vault');
  exportButton.hidden = !WEB;
  exportButton.addEventListener('click', exportVault);
  // Late fonts change the tabs' and the balance's widths: measure them again.
  if (document.fonts) {
    document.fonts.ready.then(() => {
      renderTabs();
      fitBalance();
    }).catch(() => {});
  }
}

if (typeof document !== 'undefined') wireWallet();

if (typeof module !== 'undefined' && module.exports) {
  Object.assign(module.exports, { receiveNote, qrPath });
}
