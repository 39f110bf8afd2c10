// ================================================================ frame
// The page's state and its changes: the service's status and networks, the
// lock state in the top bar, unlocking and locking, and the start.

// The page's state. The frame's own part is the service's last status, its
// networks and the network chosen; each screen keeps its part in one object.
// Each part changes in one place: changeFrame below, and changeSetup,
// changeWallet and changeSend in the screens' files.
const ui = {
  status: null,
  networks: [],
  network: storedNetwork() || 'ethereum',
  // The setup flow: the step and mode shown, the stick chosen, the phrase
  // shown, its length, the two positions asked back and whether they were
  // typed back right (in create mode no wallet is made from a phrase whose
  // two words were not).
  setup: { step: 1, mode: 'create', mount: null, phrase: null, words: 12, confirm: [], checked: false },
  // The wallet view: the account chosen, the tab shown, the balances of the
  // newest reply and the number of the newest request.
  wallet: { account: 0, tab: 'assets', assets: [], assetsReq: 0 },
  // The send flow: the id of the prepared send that the sheet reviews, and
  // the element that had the focus before the sheet opened, given it back on
  // close.
  send: { pendingId: null, opener: null },
};

function changeFrame(change) {
  Object.assign(ui, change);
}

function net() {
  return ui.networks.find((n) => n.id === ui.network) || ui.networks[0] || null;
}

function acct() {
  const accounts = (ui.status && ui.status.accounts) || [];
  return accounts.find((a) => a.index === ui.wallet.account) || accounts[0] || null;
}

function stickName() {
  const mount = ui.status && ui.status.usb_mount;
  const parts = mount ? String(mount).split(/[/\\]/).filter((p) => p !== '') : [];
  return parts.length ? parts[parts.length - 1] : 'your stick';
}

// The screens live in the files joined after this one (setup.js, wallet.js,
// send.js); their functions are declared for the whole script, so the frame
// calls them by name. Each file wires its own elements when it loads; the
// start sequence's first await lets every file load before anything renders.

// ---------------------------------------------------------------- lock state

async function refresh() {
  const status = await call('get_status');
  changeFrame({ status });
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
  changeFrame({ network: event.currentTarget.value });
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

  const networks = await call('get_networks');
  const listed = networks.length === 0 || networks.some((n) => n.id === ui.network);
  changeFrame({ networks, network: listed ? ui.network : networks[0].id });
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
  Object.assign(module.exports, { ui, net, acct, stickName, refresh, renderPort, lockSentence, closeSheet });
}
