
// ================================================================ send flow
// The send form and the review sheet.

function closeSheet() {
  $('sheet').hidden = true;
  ui.pendingId = null;
}
