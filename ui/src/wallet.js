
// ================================================================ wallet view
// The accounts rail, the network choice, the account head, the tabs, the
// balances table with adding a token, and the receive view.

function renderAccounts() {}
function renderAccountHead() {}
function renderTabs() {}
function loadAssets() {}
