
// ================================================================ send flow
// The send form with its summary, and the review sheet. The wallet view shows
// the form (`send-form`, `send-summary`) or the locked panel, and calls
// renderSendAssets after every balance reply it renders.

// Refills the send form's asset list from ui.assets.
function renderSendAssets() {}

function closeSheet() {
  $('sheet').hidden = true;
  ui.pendingId = null;
}
