
// ================================================================ send flow
// The send form with its live validation and summary, and the review sheet
// that shows what will be signed. The wallet view shows the form
// (`send-form`, `send-summary`) or the locked panel, and calls
// renderSendAssets after every balance reply it renders.

// A well-formed amount: digits with at most one point, which may stand first
// (.5) or last (12.); a lone point is not a number.
const AMOUNT = /^\d*\.?\d+$|^\d+\.$/;

// Warnings the user must acknowledge before the sign button arms. The
// service keeps these words in its texts.
const HARD = /burn|lost forever|token contract itself/i;
const BURN = /burn/i;

const REVIEW_RELOAD_MS = 4000;

// Every change of the send flow's state (ui.send) goes through here.
function changeSend(change) {
  Object.assign(ui.send, change);
}

// ---------------------------------------------------------------- pure parts

// The rows that can be sent: good rows, and on Solana only the native coin.
function sendableAssets(assets, network) {
  const evm = Boolean(network && network.kind === 'evm');
  return (assets || []).filter((row) => !row.error && (evm || !row.address));
}

// The select's value for a row: its contract, or '' for the native coin.
function assetValue(row) {
  return row.address ? String(row.address) : '';
}

function assetOption(row) {
  return row.symbol + ' \u00b7 ' + row.amount + ' available';
}

// Judges the amount text against the selected row (or none): whether it is
// acceptable, and the hint to show under the field.
function amountCheck(text, row) {
  const amount = String(text).trim();
  const symbol = row ? String(row.symbol) : '';
  if (amount !== '' && !AMOUNT.test(amount)) return { ok: false, hint: 'Enter a number, like 0.25' };
  if (row && amount !== '' && cmpDec(amount, row.amount) > 0) {
    return { ok: false, hint: amount + ' is more than the ' + row.amount + ' ' + symbol + ' available' };
  }
  return { ok: true, hint: row ? row.amount + ' ' + symbol + ' available' : '' };
}

// The summary's lines for the amount text and the selected row.
function sendSummary(text, row) {
  const amount = String(text).trim();
  const n = AMOUNT.test(amount) ? amount.replace(/\.$/, '') : null;
  const sending = (n === null ? '0' : n) + ' ' + row.symbol;
  if (n !== null && cmpDec(n, row.amount) > 0) {
    return { sending, label: 'Short by', left: subDec(n, row.amount), short: true };
  }
  return { sending, label: 'Left in wallet', left: n === null ? String(row.amount) : subDec(row.amount, n), short: false };
}

// One box of the warning list: the service's burn text is replaced by the
// page's own words; other hard warnings keep theirs under a title.
function warningBox(text) {
  if (HARD.test(text)) {
    if (BURN.test(text)) {
      return {
        title: 'This is a burn address.',
        text: 'Funds sent here are destroyed. Nobody can recover them, including you.',
        hard: true,
      };
    }
    return { title: 'Check the recipient.', text, hard: true };
  }
  return { title: 'Heads up.', text, hard: false };
}

// What the sheet's acknowledgement and sign button say for a review.
function reviewArming(review) {
  const hard = (review.warnings || []).filter((w) => HARD.test(w));
  const what = review.amount + ' ' + review.asset;
  if (hard.length === 0) return { hard: false, ack: '', sign: 'Sign and send' };
  if (BURN.test(hard[0])) return { hard: true, ack: 'I understand ' + what + ' will be destroyed', sign: 'Burn ' + what };
  return { hard: true, ack: 'I checked the recipient and want to continue', sign: 'Sign and send' };
}

// The five rows of the review list: [term, value, keeps its line breaks].
function reviewRows(review, accountName) {
  const chain = review.chain_id !== 0 ? ' \u00b7 chain id ' + review.chain_id : '';
  const asset = review.asset_address
    ? review.asset + ' \u00b7 ' + review.asset_address
    : review.asset + ' (native)';
  return [
    ['From', accountName + '\n' + grouped(String(review.from)), true],
    ['To', grouped(String(review.to)), true],
    ['Network', review.network_name + chain, false],
    ['Asset', asset, false],
    ['Fee', review.fee + ' ' + review.fee_symbol, false],
  ];
}

// ---------------------------------------------------------------- the form

// The selected asset: the listed row whose contract equals the select's value.
function selectedAsset() {
  const select = $('send-asset');
  if (!select || select.options.length === 0) return null;
  return sendableAssets(ui.wallet.assets, net()).find((row) => assetValue(row) === select.value) || null;
}

function renderSendAssets() {
  const select = $('send-asset');
  const before = select.value;
  const rows = sendableAssets(ui.wallet.assets, net());
  select.replaceChildren(...rows.map((row) => el('option', { value: assetValue(row) }, assetOption(row))));
  if (rows.some((row) => assetValue(row) === before)) select.value = before;
  else if (rows.length) select.selectedIndex = 0;
  validateAmount();
}

function validateAmount() {
  const row = selectedAsset();
  const field = $('send-amount');
  const amount = field.value.trim();
  const unit = $('amount-unit');
  unit.textContent = row ? String(row.symbol) : '';
  // A long symbol ends in an ellipsis in the box; it is whole in the tooltip.
  if (row) unit.title = String(row.symbol);
  else unit.removeAttribute('title');

  const check = amountCheck(amount, row);
  const hint = $('amount-hint');
  hint.textContent = check.hint;
  hint.classList.toggle('is-err-text', !check.ok);
  field.setAttribute('aria-invalid', String(!check.ok));

  if (row) {
    const sum = sendSummary(amount, row);
    const network = net();
    $('sum-amount').textContent = sum.sending;
    $('sum-left-label').textContent = sum.label;
    $('sum-left').textContent = sum.left;
    $('sum-left').classList.toggle('is-err-text', sum.short);
    $('sum-fee-unit').textContent = network ? String(network.symbol) : '';
  }

  // Nothing can be sent without an asset to send.
  $('review-btn').disabled = !check.ok || amount === '' || $('send-to').value.trim() === '' || !row;
  return check.ok;
}

function maxAmount() {
  const row = selectedAsset();
  if (!row) return;
  $('send-amount').value = String(row.amount);
  validateAmount();
  if (!row.address) toast('The network fee is paid from this amount too. Leave a little behind.');
}

async function prepareSend(event) {
  event.preventDefault();
  if (!validateAmount()) return;
  const row = selectedAsset();
  const account = acct();
  const button = $('review-btn');
  // The focus goes back here when the sheet closes; the busy button itself
  // loses it while it is disabled.
  const opener = document.activeElement;
  let prepared;
  try {
    prepared = await busy(button, () => call('prepare_send', {
      network: ui.network,
      account: account ? account.index : ui.wallet.account,
      to: $('send-to').value.trim(),
      amount: $('send-amount').value.trim(),
      token: row && row.address ? String(row.address) : null,
    }));
  } catch {
    return; // shown by call; the form keeps its values
  } finally {
    validateAmount();
  }
  // Locked while the service was preparing (the Lock button, or the stick
  // pulled): the service has dropped the transfer, so there is nothing to sign.
  if (!ui.status || !ui.status.unlocked) return;
  changeSend({ pendingId: prepared.id });
  openSheet(prepared.review);
  changeSend({ opener });
}

// ---------------------------------------------------------------- the sheet

function openSheet(review) {
  const account = acct();
  const arming = reviewArming(review);

  $('sheet-title').textContent = review.amount + ' ' + review.asset;

  const warnings = $('warnings');
  warnings.replaceChildren(...(review.warnings || []).map((w) => {
    const box = warningBox(String(w));
    return el('div', { class: box.hard ? 'warning is-hard' : 'warning' },
      el('p', { class: 'warning-title' }, box.title),
      el('p', { class: 'warning-text' }, box.text));
  }));
  warnings.hidden = warnings.childElementCount === 0;

  $('review').replaceChildren(...reviewRows(review, account ? String(account.name) : '').map(([term, value, rows]) =>
    el('div', null, el('dt', null, term), el('dd', { class: rows ? 'keep-rows' : null }, value))));

  const box = $('ack-box');
  box.checked = false;
  $('ack-text').textContent = arming.ack;
  $('ack').hidden = !arming.hard;

  const sign = $('confirm-btn');
  sign.hidden = false;
  sign.classList.toggle('btn-danger', arming.hard);
  sign.classList.toggle('btn-solid', !arming.hard);
  sign.disabled = arming.hard;
  sign.querySelector('.btn-label').textContent = arming.sign;

  $('sheet-stick-name').textContent = 'Signs with ' + stickName();
  $('sheet-stick').textContent = 'Connected. Keep it plugged in until the transaction is sent.';

  $('sent').hidden = true;
  $('sent').textContent = '';
  $('cancel-btn').textContent = 'Cancel';

  if ($('sheet').hidden) changeSend({ opener: document.activeElement });
  $('sheet').hidden = false;
  $('wallet').inert = true;
  (arming.hard ? box : $('cancel-btn')).focus();
}

function acknowledge() {
  $('confirm-btn').disabled = !$('ack-box').checked;
}

async function confirmSend() {
  const sign = $('confirm-btn');
  let result;
  try {
    result = await busy(sign, () => call('confirm_send', { id: ui.send.pendingId }));
  } catch {
    // Shown by call. The service has consumed the pending send whatever
    // happened, so a second press is answered with its refusal; the way on
    // is to close the sheet and prepare again.
    return;
  }
  changeSend({ pendingId: null });
  sign.hidden = true;
  $('ack').hidden = true;
  $('cancel-btn').textContent = 'Done';
  $('sent').textContent = 'Sent \u00b7 ' + result.hash;
  $('sent').hidden = false;
  $('cancel-btn').focus();
  // In a short window the panel scrolls: the hash is brought into view.
  $('sent').scrollIntoView({ block: 'nearest' });
  $('send-to').value = '';
  $('send-amount').value = '';
  validateAmount();
  setTimeout(() => loadAssets(), REVIEW_RELOAD_MS);
}

// Hides the sheet and forgets the pending id, without telling the service:
// used as it stands on lock and on the stick's loss, when the service has
// dropped the pending send itself.
function closeSheet() {
  const sheet = $('sheet');
  const wasOpen = !sheet.hidden;
  sheet.hidden = true;
  changeSend({ pendingId: null });
  const wallet = $('wallet');
  if (wallet) wallet.inert = false;
  const { opener } = ui.send;
  if (wasOpen && opener && opener.isConnected) opener.focus();
  changeSend({ opener: null });
}

// The user's way out: "Cancel" or "Done", the backdrop, or Escape.
function cancelSheet() {
  if (ui.send.pendingId !== null) invoke('cancel_send').catch(() => {});
  closeSheet();
}

// ---------------------------------------------------------------- wiring

function wireSend() {
  $('send-form').addEventListener('submit', prepareSend);
  $('send-asset').addEventListener('change', validateAmount);
  $('send-amount').addEventListener('input', validateAmount);
  $('send-to').addEventListener('input', validateAmount);
  $('amount-max').addEventListener('click', maxAmount);
  $('ack-box').addEventListener('change', acknowledge);
  $('confirm-btn').addEventListener('click', confirmSend);
  $('cancel-btn').addEventListener('click', cancelSheet);
  $('sheet').addEventListener('click', (event) => {
    if (event.target === event.currentTarget) cancelSheet();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !$('sheet').hidden) {
      event.preventDefault();
      cancelSheet();
    }
  });
  validateAmount();
}

if (typeof document !== 'undefined') wireSend();

if (typeof module !== 'undefined' && module.exports) {
  Object.assign(module.exports, {
    AMOUNT, HARD, sendableAssets, assetValue, assetOption, amountCheck, sendSummary, warningBox, reviewArming,
    reviewRows,
  });
}
