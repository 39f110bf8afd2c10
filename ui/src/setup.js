
// ================================================================ setup flow
// Shown while the service reports no vault: choose the stick, get the phrase,
// set the password (or import the vault file of a paired stick).

function renderSetup() {}
