'use strict';
// The recovery phrases the tests share, from tests/vectors/recovery_phrases.json
// (the C++ tests read the same file): "abandon ... about", the wallet the
// page tests use, with its seed and the addresses of its accounts.
//
//   const { abandonAbout } = require('../support/vectors');
//   abandonAbout.phrase; abandonAbout.account(0).evm;

const path = require('node:path');

const FILE = path.join(__dirname, '..', '..', 'vectors', 'recovery_phrases.json');
const vectors = require(FILE);

function phraseVector(name) {
  const entry = vectors[name];
  return {
    ...entry,
    accounts: entry.accounts || [],
    // The account with that index; one the file does not list throws.
    account(index) {
      const found = this.accounts.find((a) => a.index === index);
      if (!found) throw new Error(`${FILE} lists no account ${index} of ${name}`);
      return found;
    },
  };
}

module.exports = { abandonAbout: phraseVector('abandon_about') };
