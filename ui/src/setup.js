
// ================================================================ setup flow
// Shown while the service reports no vault: choose the stick, get the phrase
// (a new one written down and checked, or a recovery phrase typed in), set the
// password. A stick that already holds a key also offers importing the vault
// file of its wallet.

// Where the desktop app keeps its vault, by the platform the browser reports.
const VAULT_PATHS = {
  windows: '%APPDATA%\\brisvane\\vault.json',
  mac: '~/Library/Application Support/brisvane/vault.json',
  // This program keeps its data folder under the same name on every other system.
  other: '~/Library/Application Support/brisvane/vault.json',
};

// A vault file is small; anything larger is not one and is not read.
const VAULT_FILE_LIMIT = 64 * 1024;

// Volume buttons by their content, so that a reload that lists the same
// drives moves the checked mark in place and the stick's drop can play.
const volumeKeys = new WeakMap();

function platformName() {
  const nav = typeof navigator === 'undefined' ? {} : navigator;
  const reported = (nav.userAgentData && nav.userAgentData.platform) || nav.platform || '';
  if (/^win/i.test(reported)) return 'windows';
  if (/^mac/i.test(reported)) return 'mac';
  return 'other';
}

// The aside's path before a drive is chosen.
function placeholderMount(web, platform) {
  if (web) return 'YOUR-STICK';
  return platform === 'windows' ? 'E:' : '/Volumes/YOUR-STICK';
}

// The tag of a volume card: its key files and, when not removable, a note.
function volumeTag(volume) {
  const count = Array.isArray(volume.wallets) ? volume.wallets.length : 0;
  let tag = count > 0 ? 'Already paired with ' + count + (count > 1 ? ' wallets' : ' wallet') : 'No key yet';
  if (!volume.removable) tag += ' \u00b7 not marked removable';
  return tag;
}

// The two positions asked back, ascending: an equal second draw moves on to
// the next position, wrapping from the last word to the first.
function checkPositions(n, first, second) {
  const a = first;
  const b = second === first ? (second + 1) % n : second;
  return a < b ? [a, b] : [b, a];
}

// A uniform draw from 0 to n - 1.
function randomIndex(n) {
  const limit = Math.floor(0x100000000 / n) * n;
  const word = new Uint32Array(1);
  do crypto.getRandomValues(word); while (word[0] >= limit);
  return word[0] % n;
}

// Words of a typed recovery text, however it is spaced.
function wordCount(text) {
  const trimmed = String(text).trim();
  return trimmed === '' ? 0 : trimmed.split(/\s+/).length;
}

// ---------------------------------------------------------------- screen state

// Every change of the setup flow's state (ui.setup) goes through here.
function changeSetup(change) {
  Object.assign(ui.setup, change);
}

function setStep(n) {
  changeSetup({ step: n });
  for (const item of document.querySelectorAll('#setup [data-step]')) {
    const k = Number(item.dataset.step);
    if (k === n) item.setAttribute('aria-current', 'step');
    else item.removeAttribute('aria-current');
    item.classList.toggle('is-done', k < n);
  }
  for (const pane of document.querySelectorAll('#setup [data-pane]')) {
    pane.hidden = Number(pane.dataset.pane) !== n;
  }
  if (n === 3) $('pw1').focus();
}

function setPhase(phase) {
  for (const node of document.querySelectorAll('#create-phrase [data-phase]')) {
    node.hidden = node.dataset.phase !== phase;
  }
  if (phase === 'check') {
    $('cw1').value = '';
    $('cw2').value = '';
    $('cw1').focus();
  }
}

function setMode(mode) {
  const create = mode === 'create';
  changeSetup({ mode });
  $('tab-create').setAttribute('aria-selected', String(create));
  $('tab-recover').setAttribute('aria-selected', String(!create));
  $('create-phrase').hidden = !create;
  $('recover-phrase').hidden = create;
  $('step2-label').textContent = create ? 'Phrase' : 'Recovery phrase';
  $('create-btn').querySelector('.btn-label').textContent = create
    ? 'Create wallet and pair stick'
    : 'Restore wallet and pair stick';
}

function renderPairedHint() {
  const where = VAULT_PATHS[platformName()];
  $('paired-hint').replaceChildren(
    'From the desktop app the file is ',
    el('code', null, where),
    '. From the web app, use Export wallet file there. Your old password keeps working.',
  );
}

// Called by the status refresh while there is no vault.
function renderSetup() {
  setStep(ui.setup.step);
  renderPairedHint();
  loadVolumes().catch(() => {
    // shown by call; the list keeps what it had
  });
}

// ---------------------------------------------------------------- step 1: the stick

function volumeButton(volume) {
  const checked = volume.mount === ui.setup.mount;
  const button = el('button', {
    type: 'button',
    class: 'volume',
    role: 'radio',
    'aria-checked': String(checked),
    onclick: (event) => chooseVolume(volume.mount, event.currentTarget),
  },
  el('span', { class: 'stick', 'aria-hidden': 'true' }),
  el('span', { class: 'volume-name' }, volume.name),
  el('span', { class: 'volume-mount data' }, WEB ? 'Chosen in this browser' : volume.mount),
  el('span', { class: 'volume-tag data' }, volumeTag(volume)));
  volumeKeys.set(button, volumeKey(volume));
  return button;
}

function volumeKey(volume) {
  return JSON.stringify([volume.name, volume.mount, Boolean(volume.removable), volumeTag(volume)]);
}

function renderVolumes(volumes) {
  const list = $('volumes');
  if (volumes.length === 0) {
    list.replaceChildren(el('p', { class: 'volumes-empty' }, WEB
      ? 'Plug in your USB drive, then choose it. Pick the drive itself, not a folder on it.'
      : 'No USB drives found. Plug one in, then refresh.'));
    return;
  }
  const shown = [...list.children];
  const same = shown.length === volumes.length &&
    shown.every((button, i) => volumeKeys.get(button) === volumeKey(volumes[i]));
  if (same) {
    shown.forEach((button, i) => {
      button.setAttribute('aria-checked', String(volumes[i].mount === ui.setup.mount));
    });
  } else {
    list.replaceChildren(...volumes.map(volumeButton));
  }
}

async function loadVolumes() {
  const volumes = await call('list_volumes');
  if (!volumes.some((v) => v.mount === ui.setup.mount)) changeSetup({ mount: null });
  renderVolumes(volumes);
  $('explain-mount').textContent = ui.setup.mount || placeholderMount(WEB, platformName());
  $('to-2').disabled = !ui.setup.mount;
  const chosen = volumes.find((v) => v.mount === ui.setup.mount);
  $('paired-note').hidden = !(chosen && Array.isArray(chosen.wallets) && chosen.wallets.length > 0);
}

function chooseVolume(mount, button) {
  changeSetup({ mount });
  for (const other of $('volumes').children) {
    if (volumeKeys.has(other)) other.setAttribute('aria-checked', String(other === button));
  }
  loadVolumes().catch(() => {});
}

async function refreshVolumes() {
  try {
    if (WEB) {
      const mount = await call('pick_volume');
      if (mount) changeSetup({ mount: String(mount) });
    }
    await loadVolumes();
  } catch {
    // shown by call
  }
}

async function toPhrase() {
  if (!ui.setup.mount) return;
  if (ui.setup.mode === 'create' && !ui.setup.phrase) {
    try {
      await busy($('to-2'), generatePhrase);
    } catch {
      return;
    }
  }
  setPhase('show');
  setStep(2);
}

function usePhraseInstead() {
  setMode('recover');
  toPhrase();
}

async function importChosen() {
  const chooser = $('import-file');
  const file = chooser.files && chooser.files[0];
  chooser.value = '';
  if (!file) return;
  if (file.size > VAULT_FILE_LIMIT) {
    toast('That file is too large to be a Brisvane wallet.', true);
    return;
  }
  let json;
  try {
    json = await file.text();
  } catch (err) {
    toast(String(err), true);
    return;
  }
  try {
    await busy($('paired-import'), () => call('import_vault', { json }));
  } catch {
    return;
  }
  toast('Wallet imported. Enter your password to unlock signing.');
  try {
    await refresh();
  } catch {
    return;
  }
  loadAssets();
}

// ---------------------------------------------------------------- step 2: the phrase

async function generatePhrase() {
  const text = String(await call('generate_phrase', { words: ui.setup.words }));
  const words = text.split(' ');
  const confirm = checkPositions(words.length, randomIndex(words.length), randomIndex(words.length));
  changeSetup({ phrase: text, checked: false, confirm });
  $('phrase').replaceChildren(...words.map((word, i) => el('li', { style: `--i: ${i}` }, word)));
  $('cw1-n').textContent = String(ui.setup.confirm[0] + 1);
  $('cw2-n').textContent = String(ui.setup.confirm[1] + 1);
  $('wrote-it').checked = false;
  $('to-check').disabled = true;
}

async function chooseLength(event) {
  const button = event.currentTarget;
  changeSetup({ words: Number(button.dataset.words) });
  for (const other of document.querySelectorAll('#setup [data-words]')) {
    other.setAttribute('aria-checked', String(other === button));
  }
  try {
    await generatePhrase();
  } catch {
    // shown by call; the words shown stay
  }
}

// Compares check field k (0 or 1) with its word and marks it.
function checkWord(k) {
  const input = $(`cw${k + 1}`);
  const message = $(`cw${k + 1}-msg`);
  const position = ui.setup.confirm[k];
  const words = ui.setup.phrase ? ui.setup.phrase.split(' ') : [];
  const match = position !== undefined && input.value.trim().toLowerCase() === words[position];
  input.setAttribute('aria-invalid', match ? 'false' : 'true');
  message.textContent = match ? 'Matches' : 'That is not word ' + (position === undefined ? '' : position + 1);
  message.classList.toggle('is-err-text', !match);
  return match;
}

function toPassword() {
  const first = checkWord(0);
  const second = checkWord(1);
  if (!first || !second) {
    toast('Those words do not match your phrase. Check your paper.', true);
    return;
  }
  changeSetup({ checked: true });
  setStep(3);
}

function toPasswordRecover() {
  const count = wordCount($('recover-input').value);
  if (count !== 12 && count !== 24) {
    toast('A recovery phrase has 12 or 24 words. This one has ' + count + '.', true);
    return false;
  }
  setStep(3);
  return true;
}

// ---------------------------------------------------------------- step 3: the password

async function createWallet(event) {
  event.preventDefault();
  const pw1 = $('pw1');
  const pw2 = $('pw2');
  const recover = ui.setup.mode === 'recover';
  // The mode can be switched on this step: the phrase step of the mode now
  // shown must have been passed.
  if (!recover && !(ui.setup.phrase && ui.setup.checked)) {
    toast('Write down the new phrase and check two of its words first.', true);
    toPhrase();
    return;
  }
  if (pw1.value.length < 8) {
    pw1.setAttribute('aria-invalid', 'true');
    toast('Use at least 8 characters.', true);
    return;
  }
  if (pw2.value !== pw1.value) {
    pw2.setAttribute('aria-invalid', 'true');
    toast('The passwords do not match.', true);
    return;
  }
  const args = {
    phrase: recover ? $('recover-input').value : ui.setup.phrase,
    password: pw1.value,
    mount: ui.setup.mount,
    recover,
  };
  try {
    await busy($('create-btn'), () => call('create_wallet', args));
  } catch {
    return;
  }
  changeSetup({ phrase: null, checked: false });
  $('phrase').replaceChildren();
  $('recover-input').value = '';
  pw1.value = '';
  pw2.value = '';
  toast(recover ? 'Wallet restored and paired.' : 'Wallet created and paired. Keep your phrase safe.');
  try {
    await refresh();
  } catch {
    return;
  }
  loadAssets();
}

// ---------------------------------------------------------------- wiring

function wireSetup() {
  $('tab-create').addEventListener('click', () => setMode('create'));
  $('tab-recover').addEventListener('click', () => setMode('recover'));
  $('refresh-volumes').addEventListener('click', refreshVolumes);
  $('to-2').addEventListener('click', toPhrase);
  $('paired-import').addEventListener('click', () => $('import-file').click());
  $('import-file').addEventListener('change', importChosen);
  $('paired-recover').addEventListener('click', usePhraseInstead);
  for (const button of document.querySelectorAll('#setup [data-words]')) {
    button.addEventListener('click', chooseLength);
  }
  $('wrote-it').addEventListener('change', (event) => {
    $('to-check').disabled = !event.currentTarget.checked;
  });
  $('to-check').addEventListener('click', () => setPhase('check'));
  $('back-show').addEventListener('click', () => setPhase('show'));
  for (const k of [0, 1]) {
    $(`cw${k + 1}`).addEventListener('blur', (event) => {
      if (event.currentTarget.value !== '') checkWord(k);
    });
  }
  $('to-3').addEventListener('click', toPassword);
  $('to-3-recover').addEventListener('click', toPasswordRecover);
  $('password-form').addEventListener('submit', createWallet);
  for (const button of document.querySelectorAll('#setup [data-back]')) {
    button.addEventListener('click', () => setStep(Number(button.dataset.back)));
  }
}

if (typeof document !== 'undefined') wireSetup();

if (typeof module !== 'undefined' && module.exports) {
  Object.assign(module.exports, {
    VAULT_PATHS, VAULT_FILE_LIMIT, placeholderMount, volumeTag, checkPositions, randomIndex, wordCount,
  });
}
